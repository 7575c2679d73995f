#pragma once
#include <string>

namespace pagewick::platform {

// The running executable's full path (links resolved); throws std::system_error when the
// system does not say.
std::string executablePath();

// The folder of the running executable, up to and including its last "/".
std::string executableFolder();

}  // namespace pagewick::platform
