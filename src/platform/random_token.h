#pragma once
#include <string>

namespace pagewick::platform {

// 128 bits from the kernel's random source, as 32 hex digits: a value nobody outside this
// process can guess. Throws std::system_error when the kernel gives none.
std::string randomToken();

}  // namespace pagewick::platform
