#include "settings/settings_loader.h"

#include <filesystem>
#include <system_error>

#include "platform/executable_folder.h"

namespace pagewick::settings {
namespace {

// The CGI interpreter, not the command-line one: only the CGI binary writes the header
// lines and the blank line that the PHP output handling expects.
constexpr char kPhpProgram[] = "php-cgi";

std::string quotedPhpProgram(const std::string& phpFolder) {
  // The folder text is used as it stands: no separator is added, so "/usr/bin" gives
  // "/usr/binphp-cgi". Settings files written for that rule (with the final "/") keep
  // naming the same program.
  return "\"" + phpFolder + kPhpProgram + "\"";
}

bool settingsFileExists() {
  std::error_code ec;
  return std::filesystem::is_regular_file(kSettingsFileName, ec);
}

void readExisting(Settings& settings, XmlDocument& document) {
  document.loadFromFile(kSettingsFileName);
  const XmlElement root = document.documentElement();
  settings.phpPath = quotedPhpProgram(root.childText("php"));
  settings.docRoot = root.childText("doc");
  settings.portText = root.childText("port");
}

void createDefaults(Settings& settings, XmlDocument& document, const std::string& executableFolder) {
  XmlElement root = document.setDocumentElement(document.createElement("settings"));
  document.setEncoding("SJIS");

  const std::string phpFolder = executableFolder + "php/";
  settings.phpPath = quotedPhpProgram(phpFolder);
  settings.docRoot = executableFolder + "phpdoc/";
  settings.portText = "8099";

  root.setChildValue("php", phpFolder, AutoIndent::On);
  root.setChildValue("doc", settings.docRoot, AutoIndent::On);
  root.setChildValue("port", settings.portText, AutoIndent::On);
  document.saveToFile(kSettingsFileName);
}

}  // namespace

void loadSettings(Settings& settings, XmlDocument& document, const std::string& executableFolder) {
  if (settingsFileExists()) {
    readExisting(settings, document);
  } else {
    createDefaults(settings, document, executableFolder);
  }
}

void loadSettings(Settings& settings, XmlDocument& document) {
  loadSettings(settings, document, platform::executableFolder());
}

}  // namespace pagewick::settings
