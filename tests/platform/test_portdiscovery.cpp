/*
 * Checks the list of serial ports a user picks from, starting with its ordering rules and ending
 * with the live watcher. One table of cases drives both BuildPortList and the combo box filled by
 * FillComPortList, so the two must agree. PortDiscovery then runs with polling forced on files in
 * a temporary folder, which the settings name as extra ports, so a port can appear and vanish
 * without hardware. On Windows a further fixture writes ports to the registry and hands
 * WM_DEVICECHANGE messages to the event dispatcher.
 */
#include <ostream>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <string>
#include <vector>

#include <QAbstractEventDispatcher>

#include <windows.h>
#include <dbt.h>
#endif

#include "PortDiscovery.h"
#include "PortList.h"
#include "SettingsFile.h"

using kelvane::platform::BuildPortList;
using kelvane::platform::FillComPortList;
using kelvane::platform::PortDiscovery;
using kelvane::platform::PortListEntries;
using kelvane::platform::SettingsFile;

namespace {

struct ListCase
{
    const char* name;
    QStringList ports;
    QString preferred;
    QStringList entries;
    // Index into entries, or -1 when preferred is not among them.
    int selected;
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

// Text order compares character by character, so COM10 comes before COM3 ('1' before '3') and
// preferring COM3 selects index 1. Case is ignored for the order (ttyACM0, TTYS0, ttyUSB0 by a, s,
// u) but not for finding the preferred port.
const ListCase kListCases[] = {
    {"TextOrderCom10First", {"COM3", "COM10"}, "COM3", {"COM10", "COM3"}, 1},
    {"PreferredFirst", {"COM4", "COM3", "COM1"}, "COM1", {"COM1", "COM3", "COM4"}, 0},
    {"PreferredCaseMustMatch", {"COM3", "COM10"}, "com3", {"COM10", "COM3"}, -1},
    {"PreferredAbsent", {"COM3", "COM10"}, "COM7", {"COM10", "COM3"}, -1},
    {"PreferredEmpty", {"COM3"}, "", {"COM3"}, -1},
    {"NoPorts", {}, "COM3", {}, -1},
    {"OrderIgnoresCase", {"ttyUSB0", "TTYS0", "ttyACM0"}, "ttyUSB0", {"ttyACM0", "TTYS0", "ttyUSB0"}, 2},
    {"PathsAndNames", {"ttyUSB1", "/tmp/vport", "ttyUSB0"}, "/tmp/vport", {"/tmp/vport", "ttyUSB0", "ttyUSB1"}, 0},
    {"DuplicatesOnce", {"COM3", "COM3", "COM1"}, "COM3", {"COM1", "COM3"}, 1},
};

class PortListOrder : public ::testing::TestWithParam<ListCase>
{
};

TEST_P(PortListOrder, BuildsEntriesAndSelection)
{
    const ListCase& c = GetParam();
    EXPECT_EQ(BuildPortList(c.ports, c.preferred), (PortListEntries{c.entries, c.selected}));
}

TEST_P(PortListOrder, FillsComboBox)
{
    const ListCase& c = GetParam();
    QComboBox box;
    // Old entries and an old index that have to go: a fill that only appended, or kept the index,
    // would fail below.
    box.addItems({"stale", "entries"});
    box.setCurrentIndex(1);
    FillComPortList(box, c.ports, c.preferred);
    QStringList shown;
    for (int i = 0; i < box.count(); ++i)
        shown << box.itemText(i);
    EXPECT_EQ(shown, c.entries);
    EXPECT_EQ(box.currentIndex(), c.selected);
    EXPECT_EQ(box.currentText(), c.selected >= 0 ? c.preferred : QString());
    EXPECT_EQ(box.placeholderText(), "Select port");
}

INSTANTIATE_TEST_SUITE_P(Kelvane, PortListOrder, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refill selects by the preferred name, not by what the box showed: COM5 is still listed and yet
// loses the selection.
TEST(PortList, RefillReturnsToPreferredAfterUserPick)
{
    QComboBox box;
    FillComPortList(box, {"COM3", "COM5"}, "COM3");
    box.setCurrentIndex(1); // the user picks COM5 but has not connected
    FillComPortList(box, {"COM3", "COM5", "COM9"}, "COM3");
    EXPECT_EQ(box.currentText(), "COM3");
}

class PortDiscoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings = std::make_unique<SettingsFile>(m_dir.filePath("Brevix.ini"));
    }
    // An empty plain file is enough to stand for a port, since an extra port counts when its path
    // exists.
    QString touch(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    // Declared before m_settings and so destroyed after it: the folder outlives the object whose
    // file lies in it.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsFile> m_settings;
};

TEST_F(PortDiscoveryTest, ExtraPortsOnlyThoseThatExist)
{
    const QString a = touch("ttyV0");
    const QString b = touch("pty b");
    const QString missing = m_dir.filePath("ttyGone");
    // Semicolons part the entries. Blanks around one are cut off, empty ones are dropped, and the
    // space inside "pty b" stays.
    m_settings->writeString("General", "ExtraPorts", a + " ; " + missing + ";;" + b + ";");
    PortDiscovery discovery(m_settings.get(), PortDiscovery::Watch::Polling);
    EXPECT_EQ(discovery.existingExtraPorts(), (QStringList{a, b}));
    const QStringList ports = discovery.ports();
    EXPECT_TRUE(ports.contains(a));
    EXPECT_TRUE(ports.contains(b));
    EXPECT_FALSE(ports.contains(missing));
    // Puts the list in order once more; if nothing changes, it was sorted and free of duplicates
    // already.
    EXPECT_EQ(ports, BuildPortList(ports, {}).entries) << "not in text order";
}

TEST_F(PortDiscoveryTest, NoSettingsNoExtraPorts)
{
    PortDiscovery discovery(nullptr, PortDiscovery::Watch::Polling);
    EXPECT_TRUE(discovery.existingExtraPorts().isEmpty());
    EXPECT_EQ(discovery.ports(), BuildPortList(*PortDiscovery::systemPorts(), {}).entries);
}

TEST_F(PortDiscoveryTest, SignalsWhenAPortAppearsAndDisappears)
{
    const QString path = m_dir.filePath("ttyV1");
    m_settings->writeString("General", "ExtraPorts", path);
    PortDiscovery discovery(m_settings.get(), PortDiscovery::Watch::Polling);
    // Down from the default of 1000 ms, so that a change is noticed well within the 5 seconds
    // allowed.
    discovery.setPollInterval(20);
    QSignalSpy spy(&discovery, &PortDiscovery::portsChanged);
    ASSERT_FALSE(discovery.ports().contains(path));

    touch("ttyV1");
    ASSERT_TRUE(spy.wait(5000));
    // takeFirst() removes the signal, so the second half of the test reads the one sent for the
    // removal.
    EXPECT_TRUE(spy.takeFirst().at(0).toStringList().contains(path));
    EXPECT_TRUE(discovery.ports().contains(path));

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_FALSE(spy.takeFirst().at(0).toStringList().contains(path));
    EXPECT_FALSE(discovery.ports().contains(path));
}

TEST_F(PortDiscoveryTest, NoSignalWhileTheSetStaysTheSame)
{
    // The port is there before the discovery is made, so neither refresh() has a difference to
    // report.
    const QString path = touch("ttyV2");
    m_settings->writeString("General", "ExtraPorts", path);
    PortDiscovery discovery(m_settings.get(), PortDiscovery::Watch::Polling);
    QSignalSpy spy(&discovery, &PortDiscovery::portsChanged);
    discovery.refresh();
    discovery.refresh();
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(PortDiscoveryTest, PollsWhereUdevIsNotRunning)
{
    PortDiscovery discovery(m_settings.get(), PortDiscovery::Watch::Automatic);
#ifdef Q_OS_WIN
    // Windows tells the program of ports coming and going itself.
    EXPECT_FALSE(discovery.isPolling());
#else
    // Where udev's control socket exists, the test says nothing about polling.
    if (!QFileInfo::exists("/run/udev/control")) {
        EXPECT_TRUE(discovery.isPolling());
    }
#endif
    PortDiscovery forced(m_settings.get(), PortDiscovery::Watch::Polling);
    EXPECT_TRUE(forced.isPolling());
    EXPECT_EQ(forced.pollInterval(), 1000);
}

#ifdef Q_OS_WIN
// The registry's serial ports, and WM_DEVICECHANGE as Windows sends it to the program.
class RegistryPorts : public ::testing::Test
{
protected:
    static constexpr const wchar_t* Key = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

    void SetUp() override
    {
        // Opens the key, or makes it if absent; a volatile key is gone after Windows restarts.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &m_key, nullptr),
                  ERROR_SUCCESS)
            << "cannot write the serial-port list in this registry";
    }
    void TearDown() override
    {
        // A value the test has already deleted is tried again here; the error that gives is
        // ignored.
        for (const std::wstring& name : m_added)
            RegDeleteValueW(m_key, name.c_str());
        RegCloseKey(m_key);
    }
    void add(const std::wstring& device, const std::wstring& port)
    {
        // The size counts bytes and includes the closing null: COM73 is 6 characters of 2 bytes,
        // so 12.
        ASSERT_EQ(RegSetValueExW(m_key, device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                                 DWORD((port.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        m_added.push_back(device);
    }
    static void deviceChange(WPARAM event)
    {
        MSG msg{};
        msg.message = WM_DEVICECHANGE;
        msg.wParam = event;
        qintptr result = 0;
        // The filters run inside this call, so a test may count signals right after it without an
        // event loop.
        QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &msg, &result);
    }

    HKEY m_key = nullptr;
    std::vector<std::wstring> m_added;
};

TEST_F(RegistryPorts, ListFollowsArrivalAndRemovalInTextOrder)
{
    add(L"\\Device\\KelvaneTest3", L"COM73");
    PortDiscovery discovery(nullptr, PortDiscovery::Watch::Automatic);
    EXPECT_FALSE(discovery.isPolling());
    EXPECT_TRUE(discovery.ports().contains(QStringLiteral("COM73")));
    QSignalSpy changed(&discovery, &PortDiscovery::portsChanged);

    add(L"\\Device\\KelvaneTest10", L"COM710");
    deviceChange(0x0007); // DBT_DEVNODES_CHANGED: not an arrival, so no look at the registry
    EXPECT_EQ(changed.count(), 0);
    deviceChange(DBT_DEVICEARRIVAL);
    ASSERT_EQ(changed.count(), 1);
    const QStringList ports = discovery.ports();
    ASSERT_TRUE(ports.contains(QStringLiteral("COM710")));
    EXPECT_LT(ports.indexOf(QStringLiteral("COM710")), ports.indexOf(QStringLiteral("COM73"))); // text order

    // The value goes first and the message after it, because the message is what makes the
    // discovery look again.
    RegDeleteValueW(m_key, L"\\Device\\KelvaneTest10");
    deviceChange(DBT_DEVICEREMOVECOMPLETE);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_FALSE(discovery.ports().contains(QStringLiteral("COM710")));
}
#endif

} // namespace
