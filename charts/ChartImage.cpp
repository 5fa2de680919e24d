/*
 * Draws a chart at a chosen logical size and device pixel ratio and saves it as PNG, JPEG or PDF.
 * saveChartImage() sends the two raster formats through renderChartImage(), which builds on
 * renderChartPixmap(), while QCustomPlot itself draws the PDF into a temporary file. Both ways end
 * in a QSaveFile, and success is reported only after its commit. A caption is a row in the chart's
 * own layout for the length of the call.
 */
#include "ChartImage.h"

#include <cmath>

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QScreen>
#include <QTemporaryFile>
#include <QWidget>

#include <qcustomplot.h>

namespace kelvane::charts {

namespace {

// On the 0 to 100 scale of QImageWriter.
constexpr int JpegQuality = 90;

/// A line of text above the plot for as long as it lives; the chart on screen is left as it was.
class CaptionLine
{
public:
    CaptionLine(QCustomPlot& chart, const QString& text)
        : m_chart(chart)
    {
        if (text.isEmpty())
            return;
        // The new row pushes the plot down to row 1 and leaves cell (0, 0) free for the text.
        m_chart.plotLayout()->insertRow(0);
        m_element = new QCPTextElement(&m_chart, text);
        m_chart.plotLayout()->addElement(0, 0, m_element);
    }
    ~CaptionLine()
    {
        if (!m_element)
            return;
        m_chart.plotLayout()->remove(m_element);
        // Removing the element leaves its row empty; without this step each captioned save would
        // add one more empty row.
        m_chart.plotLayout()->simplify();
        m_chart.replot(QCustomPlot::rpQueuedReplot);
    }
    CaptionLine(const CaptionLine&) = delete;
    CaptionLine& operator=(const CaptionLine&) = delete;

private:
    QCustomPlot& m_chart;
    // Owned by the plot layout once added; null means there was no caption and nothing has to be
    // undone.
    QCPTextElement* m_element = nullptr;
};

} // namespace

std::optional<ChartImageFormat> chartImageFormatForName(const QString& fileName)
{
    // Only the part after the last dot counts: "run.v2.PNG" gives "png", and a name without a dot
    // gives no format.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return ChartImageFormat::Png;
    if (suffix == QLatin1String("pdf"))
        return ChartImageFormat::Pdf;
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return ChartImageFormat::Jpeg;
    return std::nullopt;
}

QString chartImageSuffix(ChartImageFormat format)
{
    switch (format) {
    case ChartImageFormat::Png: return QStringLiteral("png");
    case ChartImageFormat::Pdf: return QStringLiteral("pdf");
    case ChartImageFormat::Jpeg: return QStringLiteral("jpg");
    }
    return QStringLiteral("png");
}

double chartPixelRatio(const QWidget& widget)
{
    const double ratio = widget.devicePixelRatioF();
    return std::isfinite(ratio) && ratio > 0.0 ? ratio : 1.0;
}

QPixmap renderChartPixmap(QCustomPlot& chart, QSize size, double ratio)
{
    // A size is empty as soon as one side is zero or less, and then both sides are replaced: 0 x
    // 300 does not keep its 300.
    if (size.isEmpty())
        size = chart.size();
    if (!std::isfinite(ratio) || ratio <= 0.0)
        ratio = 1.0;
    // 400 x 300 at ratio 2 gives 800 x 600 device pixels.
    QPixmap pixmap = chart.toPixmap(size.width(), size.height(), ratio);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QImage renderChartImage(QCustomPlot& chart, QSize size, double ratio)
{
    // Checked here as well because the resolution below is worked out from the ratio.
    if (!std::isfinite(ratio) || ratio <= 0.0)
        ratio = 1.0;
    QImage image = renderChartPixmap(chart, size, ratio).toImage();
    image.setDevicePixelRatio(ratio);
    // Viewers that honour the resolution show the image at its logical size.
    const int dotsPerMetre = static_cast<int>(std::lround(96.0 * ratio / 0.0254));
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    return image;
}

bool saveChartImage(QCustomPlot& chart, const QString& path, ChartImageFormat format, QSize size, double ratio,
                    QString* error, const QString& caption)
{
    const auto failed = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // savePdf() is given these numbers directly, so an empty size must be settled before the
    // formats part ways.
    if (size.isEmpty())
        size = chart.size();
    // Lives until the function returns, so the caption is in either kind of file and is taken out
    // again on every early return.
    const CaptionLine captionLine(chart, caption);
    if (format == ChartImageFormat::Pdf) {
        // The printer writes straight to its file; a half-written PDF must not replace a good one.
        const QFileInfo target(path);
        QTemporaryFile temporary(target.absoluteDir().filePath(QStringLiteral(".chart-XXXXXX.pdf")));
        if (!temporary.open())
            return failed(temporary.errorString());
        // Closed so that QCustomPlot can write to it by name; the file itself is removed when
        // `temporary` goes out of scope.
        temporary.close();
        if (!chart.savePdf(temporary.fileName(), size.width(), size.height(), QCP::epNoCosmetic))
            return failed(QStringLiteral("the PDF could not be written"));
        // Put in place as the images are, so that a failure keeps the old file whole.
        QFile written(temporary.fileName());
        if (!written.open(QIODevice::ReadOnly))
            return failed(written.errorString());
        const QByteArray pdf = written.readAll();
        written.close();
        QSaveFile file(path);
        file.setDirectWriteFallback(true);
        if (!file.open(QIODevice::WriteOnly))
            return failed(file.errorString());
        if (file.write(pdf) != pdf.size()) {
            // The reason is read first because the calls below set an error of their own: commit()
            // after cancelWriting() fails and discards the temporary file.
            const QString why = file.errorString();
            file.cancelWriting();
            (void)file.commit();
            return failed(why);
        }
        if (!file.commit())
            return failed(file.errorString());
        return true;
    }

    const QImage image = renderChartImage(chart, size, ratio);
    QSaveFile file(path);
    // A folder that takes no new files may still let an existing image be overwritten.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    // PDF has returned above, so anything but PNG is JPEG here. The format is named outright and
    // does not depend on the suffix of `path`.
    QImageWriter writer(&file, format == ChartImageFormat::Png ? "png" : "jpg");
    if (format == ChartImageFormat::Jpeg)
        writer.setQuality(JpegQuality);
    if (!writer.write(image)) {
        const QString why = writer.errorString();
        file.cancelWriting();
        (void)file.commit();
        return failed(why);
    }
    // The commit can still fail after a complete write, so its result decides.
    if (!file.commit())
        return failed(file.errorString());
    return true;
}

} // namespace kelvane::charts
