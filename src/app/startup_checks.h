#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_loader.h"

namespace pagewick::app {

// What start-up serves from, resolved once: a relative folder lies below the working folder.
struct ServedPaths {
  std::string phpProgram;    // php-cgi, without the quotes of the setting
  std::string documentRoot;  // ends with "/" when the setting does
};
ServedPaths servedPaths(const settings::Settings& settings);

// What can be told about the settings before anything is served: each problem as one line
// for the user. The program starts all the same; these only tell.
std::vector<std::string> checkSettings(const settings::Settings& settings, const ServedPaths& paths, int port,
                                       int defaultPort);

// What the user can do when `port` is taken: which program holds it, when /proc tells, and
// that another port can be set `where` (the settings dialog, or settings.xml).
std::string portTakenAdvice(int port, std::string_view where);

}  // namespace pagewick::app
