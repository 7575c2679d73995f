#pragma once
// Reading and writing a file as one piece. Both throw std::system_error carrying the
// operating system's reason.
#include <string>
#include <string_view>

namespace pagewick::platform {

std::string readWholeFile(const std::string& path);

// Replaces `path` with `bytes` or leaves everything as it was: the bytes go to a new file
// in the same folder, which is renamed over `path` only once it is complete. A reader never
// sees a half-written file, and a failure (no write permission, a folder of that name, a
// full disk) leaves no file behind. An existing file keeps its permission bits.
void replaceWholeFile(const std::string& path, std::string_view bytes);

}  // namespace pagewick::platform
