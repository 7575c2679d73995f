#include "app/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <iostream>

#include <filesystem>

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
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return titleFromProgramPath(ec ? std::string("pagewick") : exe);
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
  QMessageBox box(QMessageBox::Critical, applicationTitle(), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace pagewick::app
