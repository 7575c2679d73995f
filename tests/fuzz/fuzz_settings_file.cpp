// Loading "settings.xml": any bytes give the three values or a clean error.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "settings/settings_loader.h"
#include "settings/xml_errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pagewick-fuzz-settings-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  {
    std::ofstream file(folder / "settings.xml", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The file is looked for in the working directory; the fuzzer's own folders are relative
  // to the one it started in.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  pagewick::settings::Settings settings;
  pagewick::settings::XmlDocument document;
  try {
    pagewick::settings::loadSettings(settings, document, "/opt/pagewick/");
  } catch (const pagewick::settings::XmlError&) {
  }
  std::filesystem::current_path(previous);
  return 0;
}
