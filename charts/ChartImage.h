#pragma once

#include <optional>

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

class QCustomPlot;
class QWidget;

namespace kelvane::charts {

/// The file kinds a chart can be saved as.
enum class ChartImageFormat
{
    Png,
    Pdf,
    Jpeg,
};

/// The format a file name asks for by its suffix (.png, .pdf, .jpg or .jpeg, any case).
std::optional<ChartImageFormat> chartImageFormatForName(const QString& fileName);
/// The usual suffix of a format, without the dot ("png", "pdf", "jpg").
QString chartImageSuffix(ChartImageFormat format);

/// The device pixel ratio of the screen `widget` is on (1.0 when it has none yet).
double chartPixelRatio(const QWidget& widget);

/// The chart drawn at `size` logical pixels with `ratio` device pixels to one logical pixel,
/// as on a screen of that ratio: the pixmap is size x ratio pixels and carries the ratio, so
/// lines and texts keep their proportions. An empty size takes the chart's on-screen size; a
/// ratio that is no positive number counts as 1. Every picture of a chart is drawn here.
QPixmap renderChartPixmap(QCustomPlot& chart, QSize size, double ratio);

/// renderChartPixmap as an image that also carries its resolution (96 dpi times the ratio),
/// for files.
QImage renderChartImage(QCustomPlot& chart, QSize size, double ratio);

/// Writes the chart as `format` to `path`: PNG and JPEG drawn by renderChartImage and written
/// only once complete (an existing file stays as it was when writing fails), PDF as vector
/// graphics at `size` points. A `caption` is drawn as a line above the plot, in the file only.
/// A new file gets the mode the user's other new files get (the umask), an existing one keeps
/// its own. False with the reason in `error`.
bool saveChartImage(QCustomPlot& chart, const QString& path, ChartImageFormat format, QSize size, double ratio,
                    QString* error, const QString& caption = QString());

} // namespace kelvane::charts
