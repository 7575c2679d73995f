#include "settings/xml_element.h"

#include <libxml/parserInternals.h>

#include <algorithm>
#include <new>

#include "settings/xml_errors.h"
#include "settings/xml_names.h"
#include "text/encoding.h"

namespace pagewick::settings {
namespace {

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

const char* chars(const xmlChar* text) { return reinterpret_cast<const char*>(text); }
const xmlChar* xmlChars(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// The name as written in the file, prefix included, which is how a child is looked up.
std::string qualifiedName(const xmlNode* node) {
  std::string name;
  if (node->ns != nullptr && node->ns->prefix != nullptr) name = std::string(chars(node->ns->prefix)) + ":";
  return name + chars(node->name);
}

xmlNode* findChild(const xmlNode* parent, const std::string& utf8Name) {
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && qualifiedName(child) == utf8Name) return child;
  }
  return nullptr;
}

// XML 1.0 has no way to write these characters, not even as references: a file holding
// one could not be loaded again. Tab, LF and CR are allowed (CR is written as "&#13;").
bool hasForbiddenControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
  });
}

bool isLayoutText(const xmlNode* node) {
  if (node->type != XML_TEXT_NODE || node->content == nullptr || node->content[0] == 0) return false;
  const std::string_view text = chars(node->content);
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

XmlNodePtr newText(xmlDoc* doc, const std::string& utf8) {
  XmlNodePtr text(xmlNewDocTextLen(doc, xmlChars(utf8), static_cast<int>(utf8.size())));
  if (!text) throw std::bad_alloc();
  return text;
}

void appendChild(xmlNode* parent, XmlNodePtr child) {
  if (xmlAddChild(parent, child.get()) == nullptr) throw std::bad_alloc();
  child.release();
}

// Line breaks and indentation. The serializer writes a CR in text as "&#13;", which is
// right for a value but would turn the layout into character references; text that is
// marked "no escaping" goes out as it is. It holds only blanks and line breaks.
XmlNodePtr newLayoutText(xmlDoc* doc, int level) {
  XmlNodePtr text = newText(doc, "\r\n" + std::string(static_cast<std::size_t>(4 * level), ' '));
  text->name = xmlStringTextNoenc;
  return text;
}

// Puts `child` on a line of its own inside `parent`, followed by the line break and
// indentation that close `parent`. When the parent already ends with such a closing break,
// it is replaced, so that repeated appends give one element per line.
void appendIndented(xmlNode* parent, XmlNodePtr child) {
  int level = 0;
  for (const xmlNode* p = parent; p != nullptr && p->type == XML_ELEMENT_NODE; p = p->parent) ++level;
  if (parent->last != nullptr && isLayoutText(parent->last)) {
    XmlNodePtr closing(parent->last);
    xmlUnlinkNode(closing.get());
  }
  appendChild(parent, newLayoutText(parent->doc, level));
  appendChild(parent, std::move(child));
  appendChild(parent, newLayoutText(parent->doc, level - 1));
}

}  // namespace

std::string XmlElement::name() const { return qualifiedName(node_); }

std::optional<std::string> XmlElement::getChildValue(std::string_view name) const {
  const xmlNode* child = findChild(node_, elementNameToUtf8(name));
  if (child == nullptr || child->children == nullptr) return std::nullopt;
  const xmlNode* content = child->children;
  if (content->next != nullptr || content->type != XML_TEXT_NODE) {
    throw NotSingleTextNodeError("The element " + quoted(name) +
                                 " does not contain a single text node: it may hold only text, without "
                                 "child elements, comments, CDATA sections or entity references");
  }
  if (content->content == nullptr || content->content[0] == 0) return std::nullopt;
  return std::string(chars(content->content));
}

std::string XmlElement::childText(std::string_view name) const {
  std::optional<std::string> value = getChildValue(name);
  if (!value) {
    throw ValueConversionError("Could not convert the value of the element " + quoted(name) +
                               " to text: the element is missing or empty");
  }
  return std::move(*value);
}

void XmlElement::setChildValue(std::string_view name, std::string_view value, AutoIndent indent) {
  const std::string utf8Name = elementNameToUtf8(name);
  if (hasForbiddenControl(value)) {
    throw XmlError("The value for the element " + quoted(name) +
                   " contains a control character that an XML file cannot hold");
  }
  if (!text::isValidUtf8(value)) {
    throw ValueConversionError("The value for the element " + quoted(name) + " is not valid UTF-8 text");
  }
  const std::string utf8Value(value);

  xmlNode* child = findChild(node_, utf8Name);
  if (child == nullptr) {
    validElementNameToUtf8(name);
    XmlNodePtr created(xmlNewDocNode(node_->doc, nullptr, xmlChars(utf8Name), nullptr));
    if (!created) throw std::bad_alloc();
    child = created.get();
    if (indent == AutoIndent::On) {
      appendIndented(node_, std::move(created));
    } else {
      appendChild(node_, std::move(created));
    }
  }

  XmlNodePtr text = newText(node_->doc, utf8Value);
  while (child->children != nullptr) {
    XmlNodePtr old(child->children);
    xmlUnlinkNode(old.get());
  }
  appendChild(child, std::move(text));
}

}  // namespace pagewick::settings
