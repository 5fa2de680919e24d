#pragma once

// The main window as the program runs it, for the tests of every area of the window: a fresh
// working directory with its own "Brevix.ini", the in-process logger simulator on a pty that
// the port list finds through "ExtraPorts", the real window offscreen, and every message box
// answered and recorded.

#include <functional>
#include <memory>
#include <vector>

#include <QDir>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "MessageBox.h"
#include "Simulator.h"
#include "UF_Brevix.h"

namespace kelvane::mainwindow::testing {

/// Clears the protocol's process-wide state (link flags, calibration), closing a port left open.
void ResetProtocolState();

/// Polls `condition` while letting events run, until it holds (true) or `timeoutMs` passed.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

class MainWindowFixture : public ::testing::Test
{
protected:
    using Answerer = std::function<QMessageBox::StandardButton(const platform::MessageRequest&)>;

    explicit MainWindowFixture(sim::Scenario scenario = sim::Scenario::Empty);
    ~MainWindowFixture() override;

    /// Working directory := a new temporary folder; simulator started (its path in simPort);
    /// "Brevix.ini" written with "General"/"ExtraPorts" and "General"/"COM-port" set to
    /// simPort; box answerer installed. The window is not created yet.
    void SetUp() override;
    /// Closes and destroys the window (if any), stops the simulator, closes the port, restores
    /// the working directory and the real message boxes.
    void TearDown() override;

    // ---- before the window exists ----
    /// Sets one key in "Brevix.ini" (creates the file when missing). Call before createWindow(),
    /// or between closeWindow() and the next createWindow().
    void setIni(const QString& section, const QString& key, const QString& value);
    /// Removes one key from "Brevix.ini".
    void removeIni(const QString& section, const QString& key);
    /// Replaces the whole of "Brevix.ini" (CR LF added per line).
    void writeIniText(const QStringList& lines);

    // ---- the window ----
    /// Creates the window as the program does; `show` also runs its first-show handler.
    TLoggerForm& createWindow(bool show = true);
    /// Closes the window through its close event (the shutdown path) and destroys it.
    void closeWindow();
    TLoggerForm& form() { return *window; }

    /// A control of the window by objectName; fails the test when it is missing.
    template <typename T>
    T* control(const QString& name) const
    {
        T* found = window ? window->findChild<T*>(name) : nullptr;
        EXPECT_NE(found, nullptr) << "no control " << name.toStdString();
        return found;
    }
    /// Clicks "Connect" with the port list as it stands (simPort is preselected by SetUp's ini).
    void clickConnect();
    /// createWindow() + clickConnect(); expects the connection to be up, sim requests cleared.
    void connectWindow();
    /// Makes the status poll fire every `ms` milliseconds (the program's 500 ms makes tests slow).
    void setPollInterval(int ms);
    /// Types `text` into a line edit (replacing its content) and finishes editing with Enter.
    void typeInto(const QString& editName, const QString& text);
    /// Selects item `index` of "ModeSelect" as a user click would.
    void clickMode(int index);

    // ---- message boxes ----
    /// Every box shown since SetUp, in order.
    std::vector<platform::MessageRequest> boxes;
    /// Boxes with this caption.
    std::vector<platform::MessageRequest> boxesWithCaption(const QString& caption) const;
    /// How boxes are answered. The default answers Yes to Yes/No questions and Ok otherwise.
    void setAnswerer(Answerer answerer);
    /// Answers the next box with `button` (queued answers go before the answerer).
    void queueAnswer(QMessageBox::StandardButton button);

    // ---- session log and settings ----
    /// The lines the status window shows (this run only).
    QStringList loggedLines() const;
    /// "LogFile.txt" as it is on disk now, split at CR LF.
    QStringList logFileLines() const;
    /// A key of "Brevix.ini" as it is on disk now (read afresh).
    QString iniValue(const QString& section, const QString& key, const QString& def = QString()) const;
    bool iniHasKey(const QString& section, const QString& key) const;
    QString iniPath() const;

    // ---- the logger ----
    /// Requests with command code `cmd` the simulator received since the last clearRequests().
    std::vector<sim::ReceivedRequest> requestsWith(std::uint8_t cmd) const;
    /// All requests' command codes, in order.
    std::vector<int> commandCodes() const;

    sim::Simulator sim;
    QString simPort;
    QTemporaryDir workDir;
    std::unique_ptr<TLoggerForm> window;

private:
    QString m_previousDir;
    Answerer m_answerer;
    std::vector<QMessageBox::StandardButton> m_queued;
};

} // namespace kelvane::mainwindow::testing
