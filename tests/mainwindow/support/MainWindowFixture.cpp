/*
 * Runs the real main window in a temporary working directory against a simulated logger, with
 * message boxes answered from code. SetUp resets the shared protocol state, enters the folder,
 * starts the simulator and writes its port into the settings file, so a window created afterwards
 * finds that port. Boxes are recorded and answered from the queue, then by the test's own
 * function, then by a default. Other helpers drive the controls, or read back the settings file,
 * the log and the simulator's requests. TearDown closes the window first, while the simulator and
 * the answerer are still in place.
 */
#include "MainWindowFixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "Brevix_API.h"
#include "ModeSelectGroup.h"
#include "ProgramClosing.h"
#include "SettingsFile.h"
#include "UF_StatusMsg.h"

namespace kelvane::mainwindow::testing {

void ResetProtocolState()
{
    // These variables belong to the process, so one test's values would reach the next. The port
    // is closed first, while PortOpen still tells that there is one.
    if (Brevix_API::PortOpen)
        Brevix_API::DisconnectLogger();
    Brevix_API::PortOpen = false;
    Brevix_API::ComPort = QString();
    Brevix_API::AccScaleX = Brevix_API::AccScaleY = Brevix_API::AccScaleZ = 1.0;
    Brevix_API::AccOffsetX = Brevix_API::AccOffsetY = Brevix_API::AccOffsetZ = 0.0;
    Brevix_API::TempOffset = 0.0;
    platform::SetProgramClosing(false);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        // The condition gets a last look after the deadline, since it may have come true after the
        // loop's own check. A condition that already holds returns true without running events,
        // even with a timeout of 0.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

MainWindowFixture::MainWindowFixture(sim::Scenario scenario)
    : sim(scenario)
{
}

MainWindowFixture::~MainWindowFixture() = default;

void MainWindowFixture::SetUp()
{
    ResetProtocolState();
    ASSERT_TRUE(workDir.isValid());
    m_previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(workDir.path()));

    // The port's name is known only once the simulator has started, so the settings that carry it
    // are written after this.
    simPort = sim.start();
    ASSERT_FALSE(simPort.isEmpty()) << sim.errorString().toStdString();
    setIni(QStringLiteral("General"), QStringLiteral("ExtraPorts"), simPort);
    setIni(QStringLiteral("General"), QStringLiteral("COM-port"), simPort);

    // The function captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed. The box is recorded before it is answered, so it is already in the list while an
    // answerer runs.
    platform::SetMessageAnswerer([this](const platform::MessageRequest& request) {
        boxes.push_back(request);
        if (!m_queued.empty()) {
            const QMessageBox::StandardButton answer = m_queued.front();
            m_queued.erase(m_queued.begin());
            return answer;
        }
        if (m_answerer)
            return m_answerer(request);
        return request.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
}

void MainWindowFixture::TearDown()
{
    // Closing can still raise a box or talk to the logger, so it comes before the simulator stops
    // and the answerer is removed.
    if (window)
        closeWindow();
    sim.stop();
    ResetProtocolState();
    platform::SetMessageAnswerer({});
    QDir::setCurrent(m_previousDir);
}

void MainWindowFixture::setIni(const QString& section, const QString& key, const QString& value)
{
    platform::SettingsFile file(iniPath());
    EXPECT_TRUE(file.writeString(section, key, value));
}

void MainWindowFixture::removeIni(const QString& section, const QString& key)
{
    QFile file(iniPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Splitting and joining with the same separator keeps the other lines as they were, including
    // the final line end, which is an empty last element here.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    file.close();
    QStringList kept;
    QString current;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        // "[General]" has 9 characters, so mid(1, 7) gives "General". The section then applies to
        // the lines below it, and a key of the same name in another section stays.
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))
            current = trimmed.mid(1, trimmed.size() - 2);
        else if (current.compare(section, Qt::CaseInsensitive) == 0
                 && trimmed.section(QLatin1Char('='), 0, 0).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            continue;
        kept.append(line);
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(kept.join(QStringLiteral("\r\n")).toUtf8());
}

void MainWindowFixture::writeIniText(const QStringList& lines)
{
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QString& line : lines)
        file.write((line + QStringLiteral("\r\n")).toUtf8());
}

TLoggerForm& MainWindowFixture::createWindow(bool show)
{
    // A window still held is destroyed only after the new one is built, so call closeWindow()
    // first to avoid two at once.
    window = std::make_unique<TLoggerForm>();
    if (show) {
        window->show();
        QCoreApplication::processEvents();
    }
    return *window;
}

void MainWindowFixture::closeWindow()
{
    if (!window)
        return;
    window->close();
    // Closing may finish only after further events, so the window is destroyed once it is hidden.
    // A timeout is reported, but the window is destroyed all the same.
    EXPECT_TRUE(WaitUntil([this] { return !window->isVisible(); }, 5000));
    window.reset();
    QCoreApplication::processEvents();
}

void MainWindowFixture::clickConnect()
{
    auto* button = control<QPushButton>(QStringLiteral("ConnectButton"));
    ASSERT_NE(button, nullptr);
    button->click();
}

void MainWindowFixture::connectWindow()
{
    if (!window)
        createWindow();
    auto* ports = control<QComboBox>(QStringLiteral("ComPortEdit"));
    ASSERT_NE(ports, nullptr);
    ASSERT_EQ(ports->currentText(), simPort);
    clickConnect();
    // There is no wait after the click: the handler must have finished connecting when it returns.
    ASSERT_TRUE(Brevix_API::PortOpen);
    ASSERT_FALSE(window->findChild<QPushButton*>(QStringLiteral("ConnectButton"))->isEnabled());
    sim.clearRequests();
}

void MainWindowFixture::setPollInterval(int ms)
{
    auto* timer = control<QTimer>(QStringLiteral("UpdateTimer"));
    if (timer)
        timer->setInterval(ms);
}

void MainWindowFixture::typeInto(const QString& editName, const QString& text)
{
    auto* edit = control<QLineEdit>(editName);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    // Typing an empty text would press no key and leave the selected content in place, so Delete
    // clears it.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

void MainWindowFixture::clickMode(int index)
{
    auto* group = control<ModeSelectGroup>(QStringLiteral("ModeSelect"));
    ASSERT_NE(group, nullptr);
    ASSERT_NE(group->button(index), nullptr);
    group->button(index)->click();
}

std::vector<platform::MessageRequest> MainWindowFixture::boxesWithCaption(const QString& caption) const
{
    std::vector<platform::MessageRequest> out;
    for (const auto& box : boxes) {
        if (box.caption == caption)
            out.push_back(box);
    }
    return out;
}

void MainWindowFixture::setAnswerer(Answerer answerer)
{
    m_answerer = std::move(answerer);
}

void MainWindowFixture::queueAnswer(QMessageBox::StandardButton button)
{
    m_queued.push_back(button);
}

QStringList MainWindowFixture::loggedLines() const
{
    if (!window || !window->statusForm())
        return {};
    QString text = window->statusForm()->shownText();
    // Without this, "a\nb\n" would give a third, empty line. An empty text still gives one empty
    // string.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

QStringList MainWindowFixture::logFileLines() const
{
    QFile file(QDir(workDir.path()).filePath(QStringLiteral("LogFile.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
}

QString MainWindowFixture::iniValue(const QString& section, const QString& key, const QString& def) const
{
    const platform::SettingsFile file(iniPath());
    return file.readString(section, key, def);
}

bool MainWindowFixture::iniHasKey(const QString& section, const QString& key) const
{
    // The marker serves as the default value, so a key that is present with an empty value still
    // counts as present.
    const QString marker = QStringLiteral("\x01absent\x01");
    return iniValue(section, key, marker) != marker;
}

QString MainWindowFixture::iniPath() const
{
    return QDir(workDir.path()).filePath(QStringLiteral("Brevix.ini"));
}

std::vector<sim::ReceivedRequest> MainWindowFixture::requestsWith(std::uint8_t cmd) const
{
    std::vector<sim::ReceivedRequest> out;
    for (const auto& request : sim.requests()) {
        if (request.cmd == cmd)
            out.push_back(request);
    }
    return out;
}

std::vector<int> MainWindowFixture::commandCodes() const
{
    std::vector<int> out;
    for (const auto& request : sim.requests())
        out.push_back(request.cmd);
    return out;
}

} // namespace kelvane::mainwindow::testing
