#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "settings/xml_resources.h"

namespace pagewick::settings {

// Whether setChildValue lays out an element it has to create: with On, the new child gets
// its own line, indented by four blanks per level, with CR LF line breaks (the layout of a
// settings file written at the first start); with Off nothing but the element is added.
enum class AutoIndent { Off, On };

// A view of one element inside an XmlDocument; the document owns it. A load, a new root or
// the end of the document invalidates it.
//
// Names and values are UTF-8, like all text of the program. The file may be in another
// encoding (Shift-JIS for settings.xml): libxml2 converts when it reads and writes, and a
// character the file's encoding cannot hold is written as a character reference.
class XmlElement {
 public:
  explicit XmlElement(xmlNode* node) noexcept : node_(node) {}

  std::string name() const;

  // The value of the first child element called `name`: its text when the child holds
  // exactly one text node; nothing when there is no such child, or the child is empty, or
  // its text is empty. Any other content throws NotSingleTextNodeError. Never creates a
  // child.
  std::optional<std::string> getChildValue(std::string_view name) const;

  // The value of `name` as text; a missing or empty child throws ValueConversionError.
  std::string childText(std::string_view name) const;

  // Makes the content of the first child called `name` one text node holding `value`,
  // dropping whatever the child held; a missing child is appended as the last one, laid
  // out as `indent` says. Attributes of the child stay. Throws XmlError for a value with
  // control characters that XML cannot hold, or an invalid name; ValueConversionError for
  // a value that is not UTF-8.
  void setChildValue(std::string_view name, std::string_view value, AutoIndent indent);

 private:
  xmlNode* node_;
};

}  // namespace pagewick::settings
