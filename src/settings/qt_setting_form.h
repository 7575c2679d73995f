#pragma once
#include <QDialog>

namespace pagewick::settings {

// The settings dialog (being built).
class TSettingForm final : public QDialog {
  Q_OBJECT

 public:
  explicit TSettingForm(QWidget* parent = nullptr);
  // Shows the dialog, or brings it to the front when it is already shown.
  void showOrRaise();
};

}  // namespace pagewick::settings
