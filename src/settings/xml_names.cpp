/*
 * Checks element names at two levels: valid UTF-8 is enough to look a child up, while creating an
 * element also needs a valid XML name.
 */
#include "settings/xml_names.h"

#include <libxml/tree.h>

#include "settings/xml_errors.h"
#include "text/encoding.h"

namespace pagewick::settings {

std::string elementNameToUtf8(std::string_view name) {
  if (!text::isValidUtf8(name)) throw XmlError("The element name is not valid UTF-8 text");
  return std::string(name);
}

std::string validElementNameToUtf8(std::string_view name) {
  std::string utf8 = elementNameToUtf8(name);
  // The 0 permits no surrounding blanks, so " port" is refused.
  if (xmlValidateName(reinterpret_cast<const xmlChar*>(utf8.c_str()), 0) != 0) {
    throw XmlError("\"" + std::string(name) + "\" is not a valid element name");
  }
  return utf8;
}

}  // namespace pagewick::settings
