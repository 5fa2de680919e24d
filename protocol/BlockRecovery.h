#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "RecordDecoder.h"

namespace Brevix_API {

/// Failed block fetches one download or dump recovers from before it gives up.
inline constexpr int MaxRecoveries = 3;

/// What a recovering reader needs from its user. Every member may be empty.
struct RecoveryHooks
{
    /// A recovery begins: the blocks before `block` (0-based) are read again, as recovery
    /// `recovery` of MaxRecoveries.
    std::function<void(int block, int recovery)> recovering;
    /// True stops the recovery (and every later fetch) at once.
    std::function<bool()> cancelled;
    /// Runs between the blocks read again (a window lets its events through here).
    std::function<void()> idle;
    /// Drops whatever the line still carries (a reply on its way after its fetch gave up).
    std::function<void()> flush;
    /// True when the line is gone: nothing to recover with.
    std::function<bool()> lineLost;
};

/// "re-reading to block N (recovery k of 3)", N counted from 1.
[[nodiscard]] QString RecoveryText(int block, int recovery);
/// "recovered from N faults on the line" ("1 fault"); empty for none.
[[nodiscard]] QString RecoveredText(int recoveries);

/// A BlockReader that survives failed fetches. The logger reads blocks in order from the first
/// (kind 1) on, so after a fetch failed nobody knows whether its block pointer moved: the
/// reader drops what the line carries, reads again from the first block up to the failed one,
/// checks that every block read again equals the one read before, then fetches the failed
/// block again. A block read again that differs ends the fetch for good: the logger's memory
/// or the line cannot be trusted. Kind 2 reads the recording's last block wherever the
/// pointer stands, so only that fetch is repeated.
///
/// Copies share one state; pass it where a BlockReader is taken.
class RecoveringBlockReader
{
public:
    RecoveringBlockReader(BlockReader raw, RecoveryHooks hooks);

    /// The BlockReader call: 0 with the block, else the failure of the last attempt.
    int operator()(std::uint8_t kind, QByteArray& block);

    /// Recoveries started so far (at most MaxRecoveries).
    [[nodiscard]] int recoveries() const { return m_state->recoveries; }
    /// A block read again differed from the one read before.
    [[nodiscard]] bool mismatch() const { return m_state->mismatch; }
    /// Forgets every block read and every recovery (a new download).
    void reset();
    void setHooks(RecoveryHooks hooks) { m_state->hooks = std::move(hooks); }

private:
    struct State
    {
        BlockReader raw;
        RecoveryHooks hooks;
        std::vector<std::size_t> hashes; ///< one per block read since the last kind 1
        int recoveries = 0;
        bool mismatch = false;
    };

    bool stopped() const;
    int reread(std::size_t upTo);

    std::shared_ptr<State> m_state;
};

} // namespace Brevix_API
