// Placeholder until the menu handlers are written.
#include "UF_Brevix.h"

namespace kelvane::mainwindow {

void TLoggerForm::Menu_ResetClick() {}
void TLoggerForm::Menu_DebugStatusClick() {}
void TLoggerForm::Menu_ResetStatusClick() {}
void TLoggerForm::MenuItem_DownLoadRAWClick() {}
void TLoggerForm::Menu_CheckExtMemClick() {}
void TLoggerForm::Menu_TestExtMemoryClick() {}
void TLoggerForm::Menu_EraseExtChipClick() {}
void TLoggerForm::Menu_SetDeviceIDClick() {}
void TLoggerForm::Menu_VBatTestClick() {}
void TLoggerForm::MenuItem_CalibrationClick() {}
void TLoggerForm::MenuItem_OnlineHelpClick() {}
void TLoggerForm::MenuItem_OnlineDocClick() {}
void TLoggerForm::MenuItem_ContactClick() {}
void TLoggerForm::MenuItem_AboutClick() {}
void TLoggerForm::MenuViewClick() {}
void TLoggerForm::MenuView_VBatClick() {}
void TLoggerForm::MenuView_TemperatureClick() {}
void TLoggerForm::MenuView_AccClick() {}
void TLoggerForm::MenuView_AnglesClick() {}
void TLoggerForm::MenuView_StatusMsgClick() {}
void TLoggerForm::MenuItem_FileExitClick() {}

} // namespace kelvane::mainwindow
