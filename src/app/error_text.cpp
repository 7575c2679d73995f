#include "app/error_text.h"

#include <iostream>
#include <system_error>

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

void printError(const std::string& message) {
  std::cerr << applicationTitle().toStdString() << ": " << errorBoxText(message) << std::endl;
}

}  // namespace pagewick::app
