#pragma once
#include <string>
#include <vector>

#include "settings/settings_loader.h"

namespace pagewick::app {

// What can be told about the settings before anything is served: each problem as one line
// for the user. The program starts all the same; these only tell.
std::vector<std::string> checkSettings(const settings::Settings& settings, int port, int defaultPort);

}  // namespace pagewick::app
