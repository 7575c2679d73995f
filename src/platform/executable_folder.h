#pragma once
#include <string>

namespace pagewick::platform {

// The folder of the running executable, up to and including its last "/".
std::string executableFolder();

}  // namespace pagewick::platform
