#include "gateway/edits_told.h"

namespace pagewick::gateway {

std::string editedParameter(const std::optional<std::vector<platform::TreeWatch::Change>>& changes) {
  if (!changes) return "*";
  std::string value;
  for (const auto& change : *changes) {
    const std::string& path = change.path.native();
    if (path.find('\n') != std::string::npos || path.find('\0') != std::string::npos) return "*";
    if (!value.empty()) value += '\n';
    value += change.folder ? "D " : "F ";
    value += path;
    if (value.size() > kEditedParameterBytes) return "*";
  }
  return value;
}

}  // namespace pagewick::gateway
