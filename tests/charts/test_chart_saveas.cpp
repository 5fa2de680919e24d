// "Save as..." of the chart windows: PNG, PDF or JPEG at a chosen size, at the screen's pixel ratio.
#include <memory>
#include <optional>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ChartFolderTest.h"

#include "ChartForm.h"
#include "ChartImage.h"
#include "ChartSaveAsDialog.h"
#include "MessageBox.h"
#include "SettingsFile.h"
#include "UF_AccChart.h"
#include "UF_VBatChart.h"

namespace charts = kelvane::charts;
namespace platform = kelvane::platform;

namespace {

// Runs chart saving end to end: a request of path, format and size goes to saveChartAs directly,
// or comes from the menu's asker or the real dialog first. Most tests start from filledChart,
// write into m_dir and then read the file back to check its leading bytes, pixel size, permissions
// or content. Messages land in m_messages and questions are answered from m_yesNo, so no test
// waits for a person. Loops that expect an exact number of messages clear m_messages at the start
// of each round, since it otherwise keeps growing.
class ChartSaveAs : public ChartFolderTest
{
protected:
    // With No as the starting answer, a test that wants a file replaced has to set Yes itself.
    ChartSaveAs() { m_yesNo = QMessageBox::No; }

    // Returns a form that is never shown, holding 500 samples whose first argument runs from 0 to
    // 39.92 in steps of 0.08.
    std::unique_ptr<charts::TAccChartForm> filledChart()
    {
        auto form = std::make_unique<charts::TAccChartForm>(*m_settings);
        // A window that is not shown has not been laid out yet. Activating the layout by hand
        // gives the chart its size before anything is drawn or proposed from it.
        form->layout()->activate();
        // The samples are added between the Begin and End calls as one batch; keep the two calls
        // paired.
        form->BeginChartUpdate();
        for (int i = 0; i < 500; ++i)
            form->AddSample(i * 0.08, 0.01 * i, -0.02 * i, 9.81);
        form->EndChartUpdate();
        return form;
    }
};

// Returns up to the given number of leading bytes. The open check is an EXPECT because ASSERT
// cannot be used in a function that returns a value; after a failed open the result is empty, so
// the caller's comparison fails too.
QByteArray Head(const QString& path, int bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.read(bytes);
}

TEST_F(ChartSaveAs, SitsBesideSaveAndCopy)
{
    charts::TVBatChartForm form(*m_settings);
    QStringList captions;
    for (QAction* action : form.menuBar()->actions())
        captions << action->text();
    // Joining the captions checks their order and number in one comparison, so an added, moved or
    // renamed menu entry fails here.
    EXPECT_EQ(captions.join(QLatin1Char('|')).toStdString(), "Save|Save as...|Copy|Axis|Summary...");
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("MenuSaveAs"))->text(), QStringLiteral("Save as..."));
}

TEST_F(ChartSaveAs, WritesEachFormatAtTheChosenSize)
{
    const auto form = filledChart();
    const struct
    {
        const char* name;
        charts::ChartImageFormat format;
        QSize size;
        // Leading bytes that identify the file type, whatever the suffix says.
        const char* magic;
        QByteArray readerFormat;
    } cases[] = {
        {"chart.png", charts::ChartImageFormat::Png, QSize(640, 360), "\x89PNG", "png"},
        {"chart.jpg", charts::ChartImageFormat::Jpeg, QSize(800, 300), "\xFF\xD8\xFF", "jpeg"},
        {"big.png", charts::ChartImageFormat::Png, QSize(2400, 1200), "\x89PNG", "png"},
        {"chart.pdf", charts::ChartImageFormat::Pdf, QSize(600, 400), "%PDF", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_dir.filePath(QString::fromLatin1(c.name));
        // The format is passed explicitly next to the path. On failure the first reported message
        // is printed, which tells more than a bare false.
        ASSERT_TRUE(form->saveChartAs({path, c.format, c.size}))
            << (m_messages.empty() ? std::string() : m_messages.front().text.toStdString());
        EXPECT_TRUE(m_messages.empty());
        // Four bytes are read but only the length of the magic is compared, so the three JPEG
        // bytes match as a prefix.
        EXPECT_TRUE(Head(path, 4).startsWith(QByteArray(c.magic)));
        // A case that names no reader format is judged by its leading bytes alone, as the PDF is
        // not decoded into pixels here.
        if (!c.readerFormat.isEmpty()) {
            QImageReader reader(path);
            EXPECT_EQ(reader.format(), c.readerFormat);
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull());
            // The offscreen screen has a pixel ratio of 1.
            EXPECT_EQ(image.size(), c.size * charts::chartPixelRatio(*form->chart()));
        }
    }
    // Names starting with a dot are hidden on Unix, so without QDir::Hidden the list would be
    // empty even if such files remained.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral(".chart-*")}, QDir::Files | QDir::Hidden).size(), 0)
        << "no temporary file is left behind";
}

TEST_F(ChartSaveAs, ImagesAreDrawnAtTheDevicePixelRatio)
{
    const auto form = filledChart();
    // The ratio is passed in rather than taken from the screen, so fractional and double densities
    // are covered on any machine. At 1.5, a 400 x 200 chart gives an image of 600 x 300 pixels.
    for (const double ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage image = charts::renderChartImage(*form->chart(), QSize(400, 200), ratio);
        EXPECT_EQ(image.size(), QSize(qRound(400 * ratio), qRound(200 * ratio)));
        // The image has to carry its ratio as well as the larger pixel count, because Qt derives
        // its logical size from both.
        EXPECT_DOUBLE_EQ(image.devicePixelRatio(), ratio);
    }
}

TEST_F(ChartSaveAs, MenuProposesAndRemembersTheChoice)
{
    const auto form = filledChart();
    std::vector<charts::ChartSaveRequest> proposals;
    // Captured by reference, so changing it later changes what the asker returns. While empty, it
    // stands for a cancelled dialog.
    std::optional<charts::ChartSaveRequest> answer;
    form->setSaveAsAsker([&](const charts::ChartSaveRequest& proposal) {
        proposals.push_back(proposal);
        return answer;
    });
    QAction* saveAs = form->findChild<QAction*>(QStringLiteral("MenuSaveAs"));
    ASSERT_NE(saveAs, nullptr);

    // Cancel: nothing written, nothing said.
    saveAs->trigger();
    ASSERT_EQ(proposals.size(), 1u);
    // Before any save, the proposal is the default name in the test folder, as PNG, at the chart's
    // current size.
    EXPECT_EQ(proposals[0].path, QDir(m_dir.path()).filePath(QStringLiteral("AccelerationChart.png")));
    EXPECT_EQ(proposals[0].format, charts::ChartImageFormat::Png);
    EXPECT_EQ(proposals[0].size, form->chart()->size());
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("*.png")}).isEmpty());

    QTemporaryDir other;
    const QString pdf = other.filePath(QStringLiteral("report.pdf"));
    // This answer differs from the first proposal in folder, base name, format and size, so the
    // next proposal shows which of them are remembered.
    answer = charts::ChartSaveRequest{pdf, charts::ChartImageFormat::Pdf, QSize(700, 350)};
    EXPECT_TRUE(form->MenuSaveAsClick());
    EXPECT_TRUE(Head(pdf, 4).startsWith("%PDF"));

    // The third round is cancelled again; only its proposal matters.
    answer.reset();
    saveAs->trigger();
    ASSERT_EQ(proposals.size(), 3u);
    // The folder and format carry over but the typed base name does not: after report.pdf, the
    // proposal is AccelerationChart.pdf in the other folder.
    EXPECT_EQ(proposals[2].path, QDir(other.path()).filePath(QStringLiteral("AccelerationChart.pdf")));
    EXPECT_EQ(proposals[2].format, charts::ChartImageFormat::Pdf);
    EXPECT_EQ(proposals[2].size, QSize(700, 350));
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(ChartSaveAs, FailuresAreReportedAndLeaveNoFile)
{
    const auto form = filledChart();
    const QString missing = m_dir.filePath(QStringLiteral("no/such/folder/"));
    // A folder already holds the name taken.png, so no file can be written there although its
    // parent exists.
    QDir(m_dir.path()).mkdir(QStringLiteral("taken.png"));
    const charts::ChartSaveRequest requests[] = {
        {missing + QStringLiteral("a.png"), charts::ChartImageFormat::Png, QSize(300, 200)},
        {missing + QStringLiteral("a.jpg"), charts::ChartImageFormat::Jpeg, QSize(300, 200)},
        {missing + QStringLiteral("a.pdf"), charts::ChartImageFormat::Pdf, QSize(300, 200)},
        {m_dir.filePath(QStringLiteral("taken.png")), charts::ChartImageFormat::Png, QSize(300, 200)},
        {QString(), charts::ChartImageFormat::Png, QSize(300, 200)},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.path.toStdString());
        m_messages.clear();
        EXPECT_FALSE(form->saveChartAs(request));
        // Exactly one message per failure: silence and a doubled report both fail.
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(m_messages[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(m_messages[0].text.startsWith(QStringLiteral("Cannot save the chart to")));
        if (!request.path.isEmpty()) {
            EXPECT_TRUE(m_messages[0].text.contains(QDir::toNativeSeparators(request.path)));
        }
    }
    // A failed save must not create the missing folders on the way.
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(ChartSaveAs, DialogKeepsNameAndFormatTogether)
{
    // The ratio of 2 makes the pixel label differ from the size fields: 1000 x 400 becomes 2000 x
    // 800.
    charts::TChartSaveAsDialog dialog(
        {m_dir.filePath(QStringLiteral("chart.png")), charts::ChartImageFormat::Png, QSize(1000, 400)}, 2.0);
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("FileNameEdit"));
    auto* format = dialog.findChild<QComboBox*>(QStringLiteral("FormatCombo"));
    auto* width = dialog.findChild<QSpinBox*>(QStringLiteral("WidthEdit"));
    auto* height = dialog.findChild<QSpinBox*>(QStringLiteral("HeightEdit"));
    auto* pixels = dialog.findChild<QLabel*>(QStringLiteral("PixelsLabel"));
    ASSERT_TRUE(name && format && width && height && pixels);
    EXPECT_EQ(width->value(), 1000);
    EXPECT_EQ(height->value(), 400);
    EXPECT_EQ(pixels->text(), QStringLiteral("2000 x 800 pixels (device pixel ratio 2)"));

    // Typing a name with another suffix picks its format ...
    name->clear();
    // Real key presses are sent because QLineEdit emits textEdited only for user edits, not for
    // setText.
    QTest::keyClicks(name, m_dir.filePath(QStringLiteral("report.pdf")));
    EXPECT_EQ(dialog.request().format, charts::ChartImageFormat::Pdf);
    EXPECT_TRUE(pixels->text().startsWith(QStringLiteral("Vector graphics")));
    // ... and choosing a format gives the name its suffix.
    format->setCurrentIndex(2);
    // QComboBox emits activated only when a user picks an entry, so the index change alone would
    // not imitate a choice. Index 2 is JPEG, as the checks below confirm.
    emit format->activated(2);
    EXPECT_EQ(dialog.request().path, m_dir.filePath(QStringLiteral("report.jpg")));
    EXPECT_EQ(dialog.request().format, charts::ChartImageFormat::Jpeg);

    // QSpinBox clamps a value outside its range, so 5 becomes the minimum of 16.
    width->setValue(5);
    EXPECT_EQ(dialog.request().size.width(), 16) << "sizes stay within bounds";

    // The browse button takes a name from the file dialog.
    dialog.setChooser([&](QWidget*, const QString&) { return m_dir.filePath(QStringLiteral("picked.png")); });
    dialog.findChild<QToolButton*>(QStringLiteral("BrowseButton"))->click();
    EXPECT_EQ(dialog.request().path, m_dir.filePath(QStringLiteral("picked.png")));
    EXPECT_EQ(dialog.request().format, charts::ChartImageFormat::Png);

    // An empty name is not accepted.
    name->clear();
    dialog.accept();
    // Rejected is also the result of a dialog that has not finished, so this shows that accept()
    // did not close it with success.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, QStringLiteral("Error"));
}

TEST_F(ChartSaveAs, ThroughTheRealDialog)
{
    const auto form = filledChart();
    const QString path = m_dir.filePath(QStringLiteral("through-dialog.jpg"));
    bool seen = false;
    // The timer is set before the menu call because that call blocks in the modal dialog. It fires
    // once the dialog's event loop runs, and the lambda then fills in the fields and presses Save.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<charts::TChartSaveAsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // An ASSERT inside the lambda leaves only the lambda, so this flag tells the outer test
        // that the dialog was reached.
        seen = true;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("FileNameEdit"));
        name->clear();
        // No format is chosen here; the typed .jpg suffix selects it.
        QTest::keyClicks(name, path);
        dialog->findChild<QSpinBox*>(QStringLiteral("WidthEdit"))->setValue(320);
        dialog->findChild<QSpinBox*>(QStringLiteral("HeightEdit"))->setValue(240);
        dialog->findChild<QDialogButtonBox*>(QStringLiteral("ButtonBox"))->button(QDialogButtonBox::Save)->click();
    });
    EXPECT_TRUE(form->MenuSaveAsClick());
    EXPECT_TRUE(seen);
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(320, 240));
}

TEST_F(ChartSaveAs, TypedNameOfAFileThatExistsIsReplacedOnlyAfterAQuestion)
{
    // This file exists before each case. The dialog only decides whether to accept the name, so
    // the file is not rewritten between cases.
    const QString path = m_dir.filePath(QStringLiteral("there.png"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    const struct
    {
        const char* name;
        // Whether the name comes from the browse button instead of the keyboard.
        bool browsed;
        QMessageBox::StandardButton answer;
        bool asked;
        bool accepted;
    } cases[] = {
        {"typed, No", false, QMessageBox::No, true, false},
        {"typed, Yes", false, QMessageBox::Yes, true, true},
        {"chosen in the file dialog, which asked", true, QMessageBox::No, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        m_yesNo = c.answer;
        // Each case gets a new dialog, so a name confirmed by browsing cannot carry over to the
        // next one. It starts at chart.png, which does not exist, so a question can only concern
        // the new name.
        charts::TChartSaveAsDialog dialog(
            {m_dir.filePath(QStringLiteral("chart.png")), charts::ChartImageFormat::Png, QSize(300, 200)}, 1.0);
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("FileNameEdit"));
        if (c.browsed) {
            dialog.setChooser([&](QWidget*, const QString&) { return path; });
            dialog.findChild<QToolButton*>(QStringLiteral("BrowseButton"))->click();
        } else {
            name->clear();
            QTest::keyClicks(name, path);
        }
        dialog.findChild<QDialogButtonBox*>(QStringLiteral("ButtonBox"))->button(QDialogButtonBox::Save)->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        if (c.asked) {
            ASSERT_EQ(m_messages.size(), 1u);
            EXPECT_EQ(m_messages[0].caption, QStringLiteral("Confirm"));
            EXPECT_EQ(m_messages[0].text,
                      QStringLiteral("The file \"%1\" already exists. Replace it?").arg(QDir::toNativeSeparators(path)));
        } else {
            EXPECT_TRUE(m_messages.empty());
        }
    }
}

TEST_F(ChartSaveAs, OwnFilesAreRefused)
{
    const auto form = filledChart();
    const QString log = m_dir.filePath(QStringLiteral("LogFile.txt"));
    // Both files get known content first, so the end of the test can tell whether a refused save
    // touched them.
    for (const QString& own : {m_settings->path(), log}) {
        QFile file(own);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    form->setOwnFiles({m_settings->path(), log});
    QStringList names{m_settings->path()};
#ifndef Q_OS_WIN
    // Windows programs make no symbolic links: QFile::link makes a shortcut file there, which
    // file writes do not follow.
    ASSERT_TRUE(QFile::link(log, m_dir.filePath(QStringLiteral("log.png"))));
    // The link has an innocent name but leads to the log, so comparing path strings alone would
    // miss it.
    names << m_dir.filePath(QStringLiteral("log.png"));
#endif
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        m_messages.clear();
        EXPECT_FALSE(form->saveChartAs({name, charts::ChartImageFormat::Png, QSize(300, 200)}));
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, QStringLiteral("Error"));
        EXPECT_TRUE(m_messages[0].text.contains(QStringLiteral("is one of the program's own files")))
            << m_messages[0].text.toStdString();
        // Opening the link reads its target, so this checks the log itself in that round.
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("keep"));
    }
}

TEST_F(ChartSaveAs, NewFilesGetTheUsersNormalMode)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows files have no POSIX mode and no umask to follow.";
#endif
    const auto form = filledChart();
    const struct
    {
        mode_t umask;
        // The permissions expected under that umask: 0666 without the masked bits, so 022 gives
        // 0644 and 027 gives 0640. An owner-only 0600 file would fail both.
        QFileDevice::Permissions mode;
    } masks[] = {
        {022, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther},
        {027, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup},
    };
    for (const auto& m : masks) {
        // umask applies to the whole process and returns the previous value, which is kept here
        // for putting back.
        const mode_t before = ::umask(m.umask);
        for (const charts::ChartImageFormat format :
             {charts::ChartImageFormat::Png, charts::ChartImageFormat::Pdf, charts::ChartImageFormat::Jpeg}) {
            // The mask is printed in decimal, so octal 022 gives names starting with mode-18 and
            // 027 gives mode-23. Each combination thus creates a new file, as an existing one
            // could keep its old mode.
            const QString path =
                m_dir.filePath(QStringLiteral("mode-%1.%2").arg(m.umask).arg(charts::chartImageSuffix(format)));
            SCOPED_TRACE(path.toStdString());
            ASSERT_TRUE(form->saveChartAs({path, format, QSize(200, 100)}));
            // On Unix, Qt also reports what the current user may do as separate flags. Masking
            // keeps just the owner, group and other bits that the table lists.
            const QFileDevice::Permissions user = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                  | QFileDevice::ReadOther | QFileDevice::WriteOther;
            EXPECT_EQ(QFile::permissions(path) & user, m.mode);
        }
        ::umask(before);
    }
}

TEST_F(ChartSaveAs, CaptionLineIsDrawnInTheSavedFileOnly)
{
    const auto form = filledChart();
    // Taken before the caption is set, as the reference for the last checks.
    const QImage screenBefore = form->renderChart().toImage();
    const int rowsBefore = form->chart()->plotLayout()->rowCount();
    const QString plain = m_dir.filePath(QStringLiteral("plain.png"));
    const QString captioned = m_dir.filePath(QStringLiteral("captioned.png"));
    // The plain file has to be saved before setRecordingCaption, since both saves use the same
    // form.
    ASSERT_TRUE(form->saveChartAs({plain, charts::ChartImageFormat::Png, QSize(600, 300)}));
    form->setRecordingCaption(QStringLiteral("Device ID BRX-2417, recording started 2026-12-15 08:30:00"));
    ASSERT_TRUE(form->saveChartAs({captioned, charts::ChartImageFormat::Png, QSize(600, 300)}));

    const QImage a(plain);
    const QImage b(captioned);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
    // The caption takes the top of the image, above the plot: dark pixels where the plain one
    // is blank.
    const auto darkInTopRows = [](const QImage& image) {
        int dark = 0;
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    EXPECT_GT(darkInTopRows(b), darkInTopRows(a));

    // The window and the fixed-name "Save" are as before.
    EXPECT_EQ(form->chart()->plotLayout()->rowCount(), rowsBefore);
    EXPECT_EQ(form->renderChart().toImage(), screenBefore);
}

} // namespace
