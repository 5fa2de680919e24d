// The chart images and clipboard copies on a HiDPI screen. This program runs with
// QT_SCALE_FACTOR=2: every window has a device pixel ratio of 2, as on a 200 % desktop.
#include <memory>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ChartFolderTest.h"

#include "ChartForm.h"
#include "MessageBox.h"
#include "SettingsFile.h"
#include "UF_AccChart.h"
#include "UF_TempChart.h"
#include "UF_VBatChart.h"

namespace charts = kelvane::charts;
namespace platform = kelvane::platform;

namespace {

#ifdef Q_OS_WIN
// Wine hands no QT_ variable on to a Windows program, so the scale the test run asks for is set
// here as well, before the application starts.
[[maybe_unused]] const bool ScaleSet = qputenv("QT_SCALE_FACTOR", "2");
#endif

class ChartsHiDpi : public ChartFolderTest
{
protected:
    static QAction* action(QWidget& form, const char* name)
    {
        auto* found = form.findChild<QAction*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(ChartsHiDpi, ScreenHasRatioTwo)
{
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0)
        << "this program must run with QT_SCALE_FACTOR=2";
}

TEST_F(ChartsHiDpi, SavedImageHasTheScreensPixels)
{
    charts::TVBatChartForm form(*m_settings);
    form.show();
    form.AddSample(0, 3.0);
    form.AddSample(60, 2.7);
    const QSize widget = form.chart()->size();
    const qreal ratio = form.chart()->devicePixelRatioF();
    ASSERT_DOUBLE_EQ(ratio, 2.0);

    action(form, "MenuSave")->trigger();
    QImageReader reader(m_dir.filePath(form.fileName()));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), widget * 2);
}

TEST_F(ChartsHiDpi, ClipboardCopyHasTheScreensPixels)
{
    charts::TTempChartForm form(*m_settings);
    form.show();
    form.AddSample(0, 21.5);
    form.AddSample(30, 22.0);
    QGuiApplication::clipboard()->clear();
    action(form, "MenuCopy")->trigger();
    const QImage image = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), form.chart()->size() * 2);
}

TEST_F(ChartsHiDpi, RenderFollowsTheGivenRatio)
{
    charts::TAccChartForm form(*m_settings);
    form.show();
    const QSize widget = form.chart()->size();
    for (const qreal ratio : {1.0, 1.5, 2.0, 3.0}) {
        const QPixmap pixmap = form.renderChart(ratio);
        EXPECT_EQ(pixmap.size(), QSize(qRound(widget.width() * ratio), qRound(widget.height() * ratio))) << ratio;
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), ratio);
        // The same chart, not a blank: the image has the legend's and axes' dark pixels.
        const QImage image = pixmap.toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
        EXPECT_GT(dark, 100) << ratio;
    }
}

} // namespace
