/*
 * Titles the settings dialog and brings it up without blocking the caller.
 */
#include "settings/qt_setting_form.h"

namespace pagewick::settings {

TSettingForm::TSettingForm(QWidget* parent) : QDialog(parent) { setWindowTitle(QStringLiteral("設定")); }

void TSettingForm::showOrRaise() {
  show();
  raise();
  activateWindow();
}

}  // namespace pagewick::settings
