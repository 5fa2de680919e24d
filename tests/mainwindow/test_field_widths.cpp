// Every field of the main window shows its longest content whole, at the size the window opens
// with, at 100 % and (run again with QT_SCALE_FACTOR=2) at 200 %.
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include "MainWindowFixture.h"

namespace kelvane::mainwindow::testing {
namespace {

#ifdef Q_OS_WIN
// Wine hands no QT_ variable on to a Windows program: the 200 % run's scale is taken from its
// expectation, before the application starts.
[[maybe_unused]] const bool ScaleSet = qEnvironmentVariableIsEmpty("KELVANE_EXPECT_SCALE")
                                       || !qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")
                                       || qputenv("QT_SCALE_FACTOR", qgetenv("KELVANE_EXPECT_SCALE"));
#endif

struct FieldCase
{
    const char* name;
    const char* field;
    const char* text;
};

void PrintTo(const FieldCase& c, std::ostream* out)
{
    *out << c.name;
}

class FieldWidthTest : public MainWindowFixture, public ::testing::WithParamInterface<FieldCase>
{
};

// The width the field has for its text: the style's contents rectangle less the text margins
// and the two pixels a line edit keeps free on each side, as QLineEdit paints it.
int textRoom(const QLineEdit& edit)
{
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.contentsRect();
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    return contents.marginsRemoved(edit.textMargins()).width() - 2 * 2;
}

TEST_P(FieldWidthTest, LongestContentIsShownWhole)
{
    const FieldCase& c = GetParam();
    createWindow();
    if (const QByteArray expected = qgetenv("KELVANE_EXPECT_SCALE"); !expected.isEmpty()) {
        ASSERT_DOUBLE_EQ(form().devicePixelRatioF(), expected.toDouble()) << "the scale did not take effect";
    }
    auto* edit = control<QLineEdit>(QString::fromLatin1(c.field));
    ASSERT_NE(edit, nullptr);
    const QString text = QString::fromLatin1(c.text);
    edit->setText(text);
    const int needed = edit->fontMetrics().horizontalAdvance(text) + 1; // and the cursor
    EXPECT_LE(needed, textRoom(*edit)) << c.field << " shows " << edit->contentsRect().width() << " px of a " << needed
                                       << " px text";
    EXPECT_LE(needed, edit->contentsRect().width());
}

INSTANTIATE_TEST_SUITE_P(MainWindow, FieldWidthTest,
                         ::testing::Values(FieldCase{"StartStamp", "StartDTEdit", "2026-12-14 17:49:48"},
                                           FieldCase{"StopStamp", "StopDTEdit", "2026-12-14 17:49:48"},
                                           FieldCase{"StampOfYearZero", "StartDTEdit", "   0-00-00 00:00:00"},
                                           FieldCase{"DeviceId", "LoggerIDvalue", "BRX-2417-0000-99"},
                                           FieldCase{"DeviceIdOfWideLetters", "LoggerIDvalue", "MWMWMWMWMWMWMWMW"},
                                           FieldCase{"SamplesOfAFullMemory", "SampleCountStatus", "8388608"},
                                           FieldCase{"BytesOfAFullMemory", "StoredBytesStatus", "8388608"},
                                           FieldCase{"NoCount", "SampleCountStatus", "-----"},
                                           FieldCase{"WaitTime", "SkipCountEdit", "87"},
                                           FieldCase{"AccThreshold", "AccThresholdEdit", "100.00"},
                                           FieldCase{"TempThreshold", "TempThresholdEdit", "100.00"}),
                         [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvane::mainwindow::testing
