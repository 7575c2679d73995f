#pragma once
// Xdebug on demand: ordinary workers run without it, even where PHP's scan folder loads it
// for every program, and debug workers run with it in debug mode, for the requests that
// ask for a debugger.
#include <filesystem>
#include <string>
#include <vector>

namespace pagewick::php {

// What PHP's configuration says of Xdebug, as php-cgi's information page shows it.
struct XdebugFacts {
  bool loaded = false;          // PHP's configuration loads it
  std::string scanFolders;      // ':'-separated, as PHP_INI_SCAN_DIR takes them; empty for none
  std::string extensionFolder;  // extension_dir

  // Whether Xdebug can be had: loaded, or its module is where PHP looks for extensions.
  bool available() const;
};

// Whether the .ini file at `path` loads Xdebug (a zend_extension line naming it).
bool loadsXdebug(const std::filesystem::path& path);

// Fills `mirror` (emptied first) with a folder for each of `scanFolders`, holding a link to
// each of its .ini files but those that load Xdebug, and gives the PHP_INI_SCAN_DIR value
// that names them: PHP reads them in the same order. Throws std::filesystem::filesystem_error,
// and std::invalid_argument for an empty entry (PHP's built-in folder, which has no name here).
std::string scanFoldersWithoutXdebug(const std::string& scanFolders, const std::filesystem::path& mirror);

// What a debug worker adds to php-cgi's options: Xdebug loaded when the configuration does
// not load it, in debug mode, connecting to the IDE when a request carries a trigger. Where
// the IDE listens (xdebug.client_host, xdebug.client_port) stays as PHP's configuration says.
std::vector<std::string> debugArguments(const XdebugFacts& facts);

}  // namespace pagewick::php
