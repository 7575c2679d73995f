#pragma once
#include <QDialog>

#include "settings/xml_document.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace pagewick::app {

// The settings dialog: edits the three texts of "settings.xml" in the working directory.
// It reads the file each time it goes from hidden to shown and writes it on OK; the
// running server keeps the values it started with, so a change takes effect at the next
// start. Created hidden; closing it only hides it.
class SettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit SettingsDialog(QWidget* parent = nullptr);

  // Shows the dialog, which reloads the file; a dialog already on screen is only brought
  // to the front, keeping unsaved edits.
  void showOrRaise();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The handlers. Each throws on failure; the event that runs it reports the error in the
  // error box, and the program goes on.
  //
  // Loads the file into the dialog's own document and fills the edits, php first, then
  // doc, then port; the edits not reached keep their texts.
  void reloadFromFile();
  // Writes the three edits into the loaded document, saves it, tells the user to restart
  // and hides the dialog. After a failure the dialog stays open.
  void saveAndClose();
  void cancel();

  QLabel* phpFolderLabel_;
  QLineEdit* phpFolderEdit_;
  QLabel* docRootLabel_;
  QLineEdit* docRootEdit_;
  QLabel* portLabel_;
  QLineEdit* portEdit_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
  // The dialog's own document, apart from the one start-up read: it holds what the last
  // showing loaded, or nothing when that load failed.
  settings::XmlDocument document_;
};

}  // namespace pagewick::app
