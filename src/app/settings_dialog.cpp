#include "app/settings_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <limits>

#include "app/error_box.h"
#include "app/log_window.h"
#include "app/qt_text.h"
#include "settings/settings_loader.h"

namespace pagewick::app {
namespace {

QLabel* newLabel(QWidget* parent, const char* name, const QString& text, const QRect& place) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(place);
  // The sizes fit the text in a narrow Japanese font. Where the font here draws the text
  // wider, the label grows so that none of it is cut off.
  if (label->sizeHint().width() > place.width()) label->resize(label->sizeHint().width(), place.height());
  return label;
}

QLineEdit* newEdit(QWidget* parent, const char* name, const QRect& place) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(place);
  // A path may be long; Qt would otherwise cut typed or loaded text at 32767 characters.
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

QPushButton* newButton(QWidget* parent, const char* name, const QString& text, const QRect& place) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(place);
  return button;
}

void showRestartNotice(QWidget* parent) {
  // Owned by the dialog so that it stays above a dialog that stays on top.
  QMessageBox box(QMessageBox::Information, applicationTitle(),
                  QStringLiteral("設定を有効にするには、プログラムを再起動してください。"), QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SettingForm"));
  setWindowTitle(QStringLiteral("設定"));
  setFont(programFont());
  // A window of its own rather than a dialog window: a dialog is made transient for the
  // program, and task bars leave transient windows out, while this one is the program's
  // task bar entry while it is shown. It stays on top, with a title and a close box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  setGeometry(246, 134, 352, 159);
  setFixedSize(352, 159);

  phpFolderLabel_ = newLabel(this, "Label1", QStringLiteral("php.exeの位置"), QRect(8, 8, 74, 12));
  phpFolderEdit_ = newEdit(this, "E_Php", QRect(8, 24, 337, 20));
  docRootLabel_ = newLabel(this, "Label2", QStringLiteral("ドキュメントルート"), QRect(8, 48, 89, 12));
  docRootEdit_ = newEdit(this, "E_Doc", QRect(8, 64, 337, 20));
  portLabel_ = newLabel(this, "Label3", QStringLiteral("ポート設定"), QRect(8, 88, 55, 12));
  portEdit_ = newEdit(this, "E_Port", QRect(8, 104, 337, 20));
  okButton_ = newButton(this, "B_OK", QStringLiteral("OK"), QRect(72, 128, 75, 25));
  cancelButton_ = newButton(this, "B_Cancel", QStringLiteral("Cancel"), QRect(200, 128, 75, 25));

  // Enter in an edit presses Cancel, so that a stray Enter never saves. A button that has
  // the focus still answers Enter itself (both keep Qt's auto-default for that).
  cancelButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, [this] { reportingErrors([this] { saveAndClose(); }); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { reportingErrors([this] { cancel(); }); });

  setTabOrder(portEdit_, phpFolderEdit_);
  setTabOrder(phpFolderEdit_, docRootEdit_);
  setTabOrder(docRootEdit_, okButton_);
  setTabOrder(okButton_, cancelButton_);
  portEdit_->setFocus();
}

void SettingsDialog::showOrRaise() {
  if (!isVisible()) show();
  raise();
  activateWindow();
}

void SettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show is the window system mapping the window again, not the dialog
  // going from hidden to shown: nothing is reloaded then. An error is reported and the
  // dialog is shown all the same.
  if (!event->spontaneous()) reportingErrors([this] { reloadFromFile(); });
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
  // No button answers Escape; QDialog would close the dialog.
  if (event->matches(QKeySequence::Cancel)) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void SettingsDialog::reloadFromFile() {
  // A failed load leaves no document, so that OK fails instead of saving stale content.
  document_.loadFromFile(settings::kSettingsFileName);
  const settings::XmlElement root = document_.documentElement();
  phpFolderEdit_->setText(utf8ToQString(root.childText("php")));
  docRootEdit_->setText(utf8ToQString(root.childText("doc")));
  portEdit_->setText(utf8ToQString(root.childText("port")));
}

void SettingsDialog::saveAndClose() {
  settings::XmlElement root = document_.documentElement();
  // Taken as typed: a path or port the user got wrong shows at the next start.
  root.setChildValue("php", qStringToUtf8(phpFolderEdit_->text()), settings::AutoIndent::Off);
  root.setChildValue("doc", qStringToUtf8(docRootEdit_->text()), settings::AutoIndent::Off);
  root.setChildValue("port", qStringToUtf8(portEdit_->text()), settings::AutoIndent::Off);
  document_.saveToFile(settings::kSettingsFileName);
  showRestartNotice(this);
  close();
}

void SettingsDialog::cancel() { close(); }

}  // namespace pagewick::app
