#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <QObject>

namespace Brevix_API {

/// What is using the link to the logger. Everything runs on the GUI thread, but handlers let
/// events through (message boxes, the pause before each frame, the download and erase loops),
/// so a timer, a click or a close can arrive in the middle of any of these.
enum class Activity : std::uint8_t
{
    Exchange,      ///< one command and its reply (and the pause before the frame)
    Poll,          ///< the main window's status poll
    Connect,       ///< opening the link and the reads that follow it
    RecordControl, ///< starting or stopping a recording
    Erase,         ///< the erase button: its question and the wait that follows
    EraseWait,     ///< waiting for the logger to finish erasing its memory
    Download,      ///< a download: its questions, the loop, closing the file
    RawDump,       ///< "Download RAW"
    MemoryTest,    ///< "TestExtMemory"
    Reset,         ///< "Reset" and the logger's restart pause
    Dialog,        ///< a maintenance dialog opened from the main window
    LiveMode,      ///< the calibration dialog's live readout: the logger streams on its own
    MemoryCheck,   ///< the memory-check dialog waiting for the logger's answer
    FileItem,      ///< a File menu item: a file read into the charts or written from them
};
inline constexpr std::size_t ActivityCount = static_cast<std::size_t>(Activity::FileItem) + 1;

/// The one record of who is using the link. Operations take an `ActivityGuard` for as long as
/// they run; the link's busy flag `CommBusy` follows from the guards alone: it is set while an
/// activity runs that must not have a timer poll in between its exchanges (an exchange, a poll,
/// an erase wait, the reset pause, live mode, the memory check). A download, a dump or a
/// recording start keep the flag clear between their exchanges, so that the status poll still
/// runs there, as it always has.
class LinkActivity : public QObject
{
    Q_OBJECT

public:
    static LinkActivity& instance();

    /// True while at least one guard of this kind is alive.
    bool running(Activity kind) const { return m_counts[index(kind)] > 0; }
    /// True while any guard is alive, a single exchange included: nothing that releases the
    /// parts an operation works on may run then.
    bool anyRunning() const { return m_total > 0; }
    /// True while an operation runs that the window shows (anything but a lone exchange or poll).
    bool operationRunning() const { return m_operations > 0; }
    /// The value of `CommBusy`.
    bool linkHeld() const { return m_linkHolds > 0; }

    /// The one rule for what may start while what runs; every handler, menu item and dialog
    /// timer asks it first, because the pauses inside exchanges and operations let clicks and
    /// timers through:
    /// - nothing starts once the program is closing;
    /// - an operation (connect, recording control, erase, download, dump, memory test, reset,
    ///   a maintenance dialog, a File item) only when nothing at all runs, not even a single
    ///   exchange or a poll;
    /// - a single exchange or a poll (the status poll, a dialog's timer) only between the
    ///   exchanges of the operations that let polls through, never while the link is held;
    /// - the next step of an activity that holds the link for itself (the erase wait, live
    ///   mode, the memory check) only while nobody else holds the link.
    bool mayStart(Activity kind) const;

    /// True for the kinds that keep `CommBusy` set for their whole duration.
    static bool holdsLink(Activity kind);
    /// True for the kinds the window shows as "in use" (all but a lone exchange or poll).
    static bool isOperation(Activity kind);

signals:
    /// An operation started or ended (not emitted for single exchanges and polls).
    void operationsChanged();
    /// The last guard went away: nothing uses the link any more.
    void idle();

private:
    friend class ActivityGuard;
    LinkActivity() = default;
    static std::size_t index(Activity kind) { return static_cast<std::size_t>(kind); }
    void enter(Activity kind);
    void leave(Activity kind);

    std::array<int, ActivityCount> m_counts{};
    int m_total = 0;
    int m_operations = 0;
    int m_linkHolds = 0;
};

/// Holds one activity from construction until destruction or `release()`.
class ActivityGuard
{
public:
    explicit ActivityGuard(Activity kind);
    ~ActivityGuard();
    ActivityGuard(const ActivityGuard&) = delete;
    ActivityGuard& operator=(const ActivityGuard&) = delete;

    /// Ends the activity early; later calls and the destructor do nothing more.
    void release();
    bool held() const { return m_held; }
    Activity kind() const { return m_kind; }

private:
    Activity m_kind;
    bool m_held = true;
};

/// Guard for timer polls, tested by every poll before it sends: set while an activity holds
/// the link. Read-only: it follows the activity guards and nothing else.
extern const bool& CommBusy;

} // namespace Brevix_API
