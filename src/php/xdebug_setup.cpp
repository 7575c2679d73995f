#include "php/xdebug_setup.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <system_error>

namespace pagewick::php {
namespace {

std::filesystem::path xdebugModule(const XdebugFacts& facts) {
  return std::filesystem::path(facts.extensionFolder) / "xdebug.so";
}

// PHP reads an empty component as its own built-in scan folder, which no mirror can name.
std::vector<std::string> split(const std::string& folders) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= folders.size()) {
    const auto end = std::min(folders.find(':', start), folders.size());
    if (end == start)
      throw std::invalid_argument("PHP_INI_SCAN_DIR names PHP's built-in scan folder by an empty entry");
    out.push_back(folders.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool XdebugFacts::available() const {
  std::error_code ec;
  return loaded || (!extensionFolder.empty() && std::filesystem::is_regular_file(xdebugModule(*this), ec));
}

bool loadsXdebug(const std::filesystem::path& path) {
  // The module's name or path, bare or quoted (a quoted path may hold blanks), then at most
  // a comment; a line end of CR LF too.
  static const std::regex loader(
      R"(^\s*zend_extension\s*=\s*("[^"]*xdebug(\.so)?"|'[^']*xdebug(\.so)?'|[^"'\s;]*xdebug(\.so)?)\s*(;.*)?$)",
      std::regex::icase);
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line))
    if (std::regex_match(line, loader)) return true;
  return false;
}

std::string scanFoldersWithoutXdebug(const std::string& scanFolders, const std::filesystem::path& mirror) {
  std::filesystem::remove_all(mirror);
  std::filesystem::create_directories(mirror);
  std::string value;
  int number = 0;
  for (const std::string& folder : split(scanFolders)) {
    const auto copy = mirror / std::to_string(number++);
    std::filesystem::create_directory(copy);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.path().extension() != ".ini" || loadsXdebug(entry.path())) continue;
      std::filesystem::create_symlink(std::filesystem::absolute(entry.path()), copy / entry.path().filename());
    }
    if (!value.empty()) value += ':';
    value += copy.string();
  }
  return value;
}

std::vector<std::string> debugArguments(const XdebugFacts& facts) {
  std::vector<std::string> arguments;
  if (!facts.loaded) arguments.insert(arguments.end(), {"-d", "zend_extension=" + xdebugModule(facts).string()});
  arguments.insert(arguments.end(), {"-d", "xdebug.mode=debug", "-d", "xdebug.start_with_request=trigger"});
  return arguments;
}

}  // namespace pagewick::php
