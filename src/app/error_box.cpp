#include "app/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <iostream>
#include <system_error>

#include "app/qt_text.h"
#include "platform/executable_folder.h"

namespace pagewick::app {

QString titleFromProgramPath(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i) {
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  }
  return QString::fromLocal8Bit(title.data(), static_cast<qsizetype>(title.size()));
}

QString applicationTitle() {
  static const QString title = [] {
    try {
      return titleFromProgramPath(platform::executablePath());
    } catch (const std::system_error&) {
      return titleFromProgramPath("pagewick");
    }
  }();
  return title;
}

std::string errorBoxText(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

void showErrorBox(const std::string& message) {
  const std::string text = errorBoxText(message);
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    std::cerr << applicationTitle().toStdString() << ": " << text << std::endl;
    return;
  }
  // Owned by the active window (the settings dialog stays on top), so it is not hidden behind it.
  QMessageBox box(QMessageBox::Critical, applicationTitle(), utf8ToQString(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace pagewick::app
