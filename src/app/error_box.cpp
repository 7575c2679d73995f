#include "app/error_box.h"

#include <QApplication>
#include <QMessageBox>

#include "app/qt_text.h"

namespace pagewick::app {

void showErrorBox(const std::string& message) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    printError(message);
    return;
  }
  // Owned by the active window (the settings dialog stays on top), so it is not hidden behind it.
  QMessageBox box(QMessageBox::Critical, applicationTitle(), utf8ToQString(errorBoxText(message)),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace pagewick::app
