// One QApplication for the whole test binary: widgets, timers, QSerialPort and
// the event loop all need it, and GoogleTest knows nothing of Qt.
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen screen is 800x800 unless told otherwise; windows are fitted onto the screen,
    // so the tests get a desktop that holds every window at its designed place and size.
    std::string config;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        const std::string name = "kelvane-offscreen-screen-" + std::to_string(QCoreApplication::applicationPid())
                                 + ".json";
#ifdef _WIN32
        // Qt cuts the platform argument at colons, and so a path at its drive letter: the file
        // goes in the working folder, named relatively.
        config = name;
#else
        config = (std::filesystem::temp_directory_path() / name).string();
#endif
        std::ofstream(config) << R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1920, "height": 1200,)"
                                 R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    }
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Programs the tests start inherit the platform setting, and read the file too.
    const int result = RUN_ALL_TESTS();
    if (!config.empty())
        std::filesystem::remove(config);
    return result;
}
