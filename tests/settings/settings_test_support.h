#pragma once
// Helpers shared by the settings tests.
#include <filesystem>
#include <string>
#include <string_view>

#include "text/encoding.h"

namespace pagewick::settings::test {

// Test sources are written in UTF-8; the program's text is CP932.
inline std::string sjis(std::string_view utf8) { return text::utf8ToCp932(utf8); }

// A settings file body behind the declaration that the program writes.
inline std::string sjisXml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"SJIS\"?>\n" + std::string(body);
}

inline std::filesystem::path fixturePath(std::string_view name) {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

}  // namespace pagewick::settings::test
