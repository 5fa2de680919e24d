#include "UF_Manual.h"

#include <QTextBrowser>
#include <QVBoxLayout>

namespace kelvane::mainwindow {

QUrl ManualSource()
{
    return QUrl(QStringLiteral("qrc:/doc/manual.md"));
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/kelvane-%1.png").arg(size), QSize(size, size));
    return icon;
}

TManualForm::TManualForm(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("ManualForm"));
    setWindowTitle(QStringLiteral("Kelvane manual"));
    resize(880, 760);

    ManualBrowser = new QTextBrowser(this);
    ManualBrowser->setObjectName(QStringLiteral("ManualBrowser"));
    // Links inside the manual move within it; web addresses go to the user's browser.
    ManualBrowser->setOpenExternalLinks(true);
    ManualBrowser->setOpenLinks(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ManualBrowser);
}

void TManualForm::showManual()
{
    if (ManualBrowser->source().isEmpty()) {
        // The page's file name tells QTextBrowser to read it as Markdown; its pictures are
        // resolved beside it among the resources.
        ManualBrowser->setSource(ManualSource(), QTextDocument::MarkdownResource);
    }
    show();
    raise();
    activateWindow();
}

} // namespace kelvane::mainwindow
