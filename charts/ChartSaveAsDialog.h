#pragma once

#include <functional>

#include <QDialog>
#include <QSize>
#include <QString>

#include "ChartImage.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;

namespace kelvane::charts {

/// What "Save as..." writes: where, as what, and at what size in logical pixels (PDF: points).
struct ChartSaveRequest
{
    QString path;
    ChartImageFormat format = ChartImageFormat::Png;
    QSize size;
};

/// The small dialog of "Save as...": a file name with a browse button, the format (PNG, PDF,
/// JPEG; it follows the file name's suffix and sets it) and the size. A typed name of a file
/// that exists is replaced only after a question. Controls: `FileNameEdit`,
/// `BrowseButton`, `FormatCombo`, `WidthEdit`, `HeightEdit`, `PixelsLabel`, `ButtonBox`.
class TChartSaveAsDialog : public QDialog
{
    Q_OBJECT
public:
    using Chooser = std::function<QString(QWidget* parent, const QString& current)>;

    /// `ratio` is the screen's device pixel ratio the images are drawn at.
    TChartSaveAsDialog(const ChartSaveRequest& proposal, double ratio, QWidget* parent = nullptr);

    ChartSaveRequest request() const;
    /// Replaces the browse dialog (tests); an empty chooser restores the real dialog.
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

    void accept() override;

private:
    void browse();
    void fileNameEdited();
    void formatChosen(int index);
    void updatePixels();

    double m_ratio;
    Chooser m_chooser;
    QLineEdit* m_fileName = nullptr;
    QToolButton* m_browse = nullptr;
    QComboBox* m_format = nullptr;
    QSpinBox* m_width = nullptr;
    QSpinBox* m_height = nullptr;
    QLabel* m_pixels = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    /// The name the browse dialog returned: that dialog has asked about replacing it.
    QString m_confirmedPath;
};

} // namespace kelvane::charts
