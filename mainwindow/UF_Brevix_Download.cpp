// Placeholder until the download handlers are written.
#include "UF_Brevix.h"

namespace kelvane::mainwindow {

void TLoggerForm::DownloadButtonClick() {}
bool TLoggerForm::OpenOutputFile() { return false; }
void TLoggerForm::CancelDownloadClick() {}
void TLoggerForm::updateDownloadProgress(std::int64_t, std::int64_t) {}

} // namespace kelvane::mainwindow
