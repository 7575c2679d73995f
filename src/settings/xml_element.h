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
// Names and values are CP932 text, like all text of the program; the document holds UTF-8.
class XmlElement {
 public:
  explicit XmlElement(xmlNode* node) noexcept : node_(node) {}

  std::string name() const;

  // The value of the first child element called `name`: its text when the child holds
  // exactly one text node; nothing when there is no such child, or the child is empty, or
  // its text is empty. Any other content throws NotSingleTextNodeError; text without a
  // Shift-JIS form throws ValueConversionError. Never creates a child.
  std::optional<std::string> getChildValue(std::string_view name) const;

  // The value of `name` as text; a missing or empty child throws ValueConversionError.
  std::string childText(std::string_view name) const;

  // Makes the content of the first child called `name` one text node holding `value`,
  // dropping whatever the child held; a missing child is appended as the last one, laid
  // out as `indent` says. Attributes of the child stay. Throws XmlError for a value with
  // control characters that XML cannot hold, or an invalid name.
  void setChildValue(std::string_view name, std::string_view value, AutoIndent indent);

 private:
  xmlNode* node_;
};

}  // namespace pagewick::settings
