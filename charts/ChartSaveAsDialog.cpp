/*
 * Asks for the file name, format and size of a chart to be saved; request() reads them from the
 * fields, and nothing is drawn or written here. Name and format follow each other: a typed or
 * browsed suffix selects the format, and a chosen format changes the suffix. The handlers for this
 * hang on signals that only the user's actions send, so a change made by code does not come back
 * as another one, and the code refreshes what depends on it by hand. Save goes through accept(),
 * which may keep the dialog open.
 */
#include "ChartSaveAsDialog.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "MessageBox.h"

namespace kelvane::charts {

namespace {

constexpr int SmallestSide = 16;
constexpr int LargestSide = 10000;

// In the order of the entries in the format box, because the box's index is used directly as the
// index here.
const ChartImageFormat Formats[] = {ChartImageFormat::Png, ChartImageFormat::Pdf, ChartImageFormat::Jpeg};

QString chooseWithDialog(QWidget* parent, const QString& current)
{
    // Returns an empty string when the user cancels, which browse() takes as no choice.
    return QFileDialog::getSaveFileName(parent, QObject::tr("Save chart as"), current,
                                        QObject::tr("PNG image (*.png);;PDF document (*.pdf);;JPEG image (*.jpg "
                                                    "*.jpeg)"));
}

QSpinBox* makeSide(QWidget* parent, const QString& name, int value)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    // The range must come before the value: a new spin box goes from 0 to 99 and would cut 800
    // down to 99.
    box->setRange(SmallestSide, LargestSide);
    // A proposed side of 0 becomes 16, and one of 20000 becomes 10000.
    box->setValue(std::clamp(value, SmallestSide, LargestSide));
    return box;
}

} // namespace

// A ratio that is zero, negative or not finite counts as 1, so the pixel figures shown stay
// meaningful.
TChartSaveAsDialog::TChartSaveAsDialog(const ChartSaveRequest& proposal, double ratio, QWidget* parent)
    : QDialog(parent)
    , m_ratio(std::isfinite(ratio) && ratio > 0.0 ? ratio : 1.0)
{
    setObjectName(QStringLiteral("ChartSaveAsDialog"));
    setWindowTitle(QStringLiteral("Save chart as"));

    m_fileName = new QLineEdit(QDir::toNativeSeparators(proposal.path), this);
    m_fileName->setObjectName(QStringLiteral("FileNameEdit"));
    m_fileName->setMinimumWidth(320);
    m_browse = new QToolButton(this);
    m_browse->setObjectName(QStringLiteral("BrowseButton"));
    m_browse->setText(QStringLiteral("..."));
    auto* fileRow = new QHBoxLayout;
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->addWidget(m_fileName, 1);
    fileRow->addWidget(m_browse);

    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("FormatCombo"));
    m_format->addItem(QStringLiteral("PNG image"));
    m_format->addItem(QStringLiteral("PDF document"));
    m_format->addItem(QStringLiteral("JPEG image"));
    for (int i = 0; i < 3; ++i) {
        if (Formats[i] == proposal.format)
            m_format->setCurrentIndex(i);
    }

    m_width = makeSide(this, QStringLiteral("WidthEdit"), proposal.size.width());
    m_height = makeSide(this, QStringLiteral("HeightEdit"), proposal.size.height());
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->addWidget(m_width);
    sizeRow->addWidget(new QLabel(QStringLiteral("x"), this));
    sizeRow->addWidget(m_height);
    sizeRow->addStretch(1);
    m_pixels = new QLabel(this);
    m_pixels->setObjectName(QStringLiteral("PixelsLabel"));

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("ButtonBox"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("File:"), fileRow);
    form->addRow(QStringLiteral("Format:"), m_format);
    form->addRow(QStringLiteral("Size:"), sizeRow);
    form->addRow(QString(), m_pixels);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_buttons);

    connect(m_browse, &QToolButton::clicked, this, &TChartSaveAsDialog::browse);
    // textEdited, unlike textChanged, is not sent by setText(), so the suffix written by
    // formatChosen() does not run fileNameEdited(). In the same way activated is not sent by
    // setCurrentIndex().
    connect(m_fileName, &QLineEdit::textEdited, this, &TChartSaveAsDialog::fileNameEdited);
    connect(m_format, qOverload<int>(&QComboBox::activated), this, &TChartSaveAsDialog::formatChosen);
    connect(m_width, qOverload<int>(&QSpinBox::valueChanged), this, &TChartSaveAsDialog::updatePixels);
    connect(m_height, qOverload<int>(&QSpinBox::valueChanged), this, &TChartSaveAsDialog::updatePixels);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &TChartSaveAsDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &TChartSaveAsDialog::reject);
    // The boxes got their values before they were connected, so the label needs this first call.
    updatePixels();
}

ChartSaveRequest TChartSaveAsDialog::request() const
{
    ChartSaveRequest r;
    // The field shows the platform's separators; the request carries forward slashes and no
    // surrounding blanks.
    r.path = QDir::fromNativeSeparators(m_fileName->text().trimmed());
    // A box without a selection has index -1, which the clamp turns into the first format, PNG.
    r.format = Formats[std::clamp(m_format->currentIndex(), 0, 2)];
    r.size = QSize(m_width->value(), m_height->value());
    return r;
}

void TChartSaveAsDialog::accept()
{
    if (m_fileName->text().trimmed().isEmpty()) {
        platform::ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please enter a file name."),
                              QMessageBox::Critical);
        return;
    }
    // The browse dialog asks before it returns an existing name; a typed one has not been asked
    // about. Anything but Yes (No, or a box closed by a shutdown) keeps the file.
    const QString path = request().path;
    // Any later change to a browsed name makes the two paths differ, so the question is asked for
    // the new name.
    if (path != m_confirmedPath && QFileInfo(path).exists()) {
        const auto answer = platform::ShowMessage(
            this, QStringLiteral("Confirm"),
            QStringLiteral("The file \"%1\" already exists. Replace it?").arg(QDir::toNativeSeparators(path)),
            QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    QDialog::accept();
}

void TChartSaveAsDialog::browse()
{
    const QString current = m_fileName->text().trimmed();
    // A chooser that has been set takes the place of the file dialog and must likewise return an
    // empty string for "cancelled".
    const QString chosen = m_chooser ? m_chooser(this, current) : chooseWithDialog(this, current);
    if (chosen.isEmpty())
        return;
    m_fileName->setText(QDir::toNativeSeparators(chosen));
    // setText() sends no textEdited, so the format is matched to the new suffix by hand.
    fileNameEdited();
    // Taken from request() and not from `chosen`, so that it has the same trimmed, forward-slash
    // form accept() compares it with.
    m_confirmedPath = request().path;
}

void TChartSaveAsDialog::fileNameEdited()
{
    // A missing or unknown suffix leaves the format alone, so a half-typed name does not switch
    // it.
    if (const auto format = chartImageFormatForName(m_fileName->text().trimmed())) {
        for (int i = 0; i < 3; ++i) {
            if (Formats[i] == *format)
                m_format->setCurrentIndex(i);
        }
        updatePixels();
    }
}

void TChartSaveAsDialog::formatChosen(int index)
{
    // The name follows the chosen format, so what is written is what its suffix says.
    const ChartImageFormat format = Formats[std::clamp(index, 0, 2)];
    QString name = m_fileName->text().trimmed();
    // A name without a known suffix has no format, which differs from every format and so gets a
    // suffix too. "a.jpeg" stays as it is when JPEG is chosen.
    if (chartImageFormatForName(name) != format) {
        const QFileInfo info(name);
        // Only a known image suffix is cut off. With PDF chosen, "run.png" has 7 characters, less
        // 3 and the dot leaves "run", giving "run.pdf"; "run.v2" is kept whole and becomes
        // "run.v2.pdf".
        const QString base = info.suffix().isEmpty() || !chartImageFormatForName(name)
                                 ? name
                                 : name.left(name.size() - info.suffix().size() - 1);
        // An empty name, or one that is only ".png", leaves no base and is not touched.
        if (!base.isEmpty())
            m_fileName->setText(base + QLatin1Char('.') + chartImageSuffix(format));
    }
    updatePixels();
}

void TChartSaveAsDialog::updatePixels()
{
    // PDF sizes are points, so the device pixel ratio plays no part.
    if (Formats[std::clamp(m_format->currentIndex(), 0, 2)] == ChartImageFormat::Pdf) {
        m_pixels->setText(QStringLiteral("Vector graphics, %1 x %2 points").arg(m_width->value()).arg(m_height->value()));
        return;
    }
    // Rounded to the nearest whole pixel, halves upwards: 333 at ratio 1.5 is 499.5 and shows as
    // 500.
    const auto pixels = [this](int side) { return static_cast<long>(std::lround(side * m_ratio)); };
    m_pixels->setText(QStringLiteral("%1 x %2 pixels (device pixel ratio %3)")
                          .arg(pixels(m_width->value()))
                          .arg(pixels(m_height->value()))
                          .arg(m_ratio));
}

} // namespace kelvane::charts
