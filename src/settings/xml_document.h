#pragma once
#include <string>
#include <string_view>

#include "settings/xml_element.h"
#include "settings/xml_resources.h"

namespace pagewick::settings {

// An XML document that is loaded from a file, edited through its root element and saved
// again. Starts without a document. Throws the errors of settings/xml_errors.h.
//
// Files are parsed without network access, without loading a DTD and without expanding
// entities other than the five predefined ones and character references; an entity
// reference stays a node of its own. Blank text between elements is dropped, so a loaded
// document has no layout and a save adds none. "SJIS" means the Windows table (CP932).
class XmlDocument {
 public:
  XmlDocument() = default;
  XmlDocument(XmlDocument&&) noexcept = default;
  XmlDocument& operator=(XmlDocument&&) noexcept = default;

  // Replaces the document with the one in the file. On failure (XmlParseError, carrying
  // the parser's reason, the line number and the start of that line) no document is left.
  void loadFromFile(const std::string& path);

  bool hasDocument() const noexcept { return doc_ != nullptr; }

  // Throws NoActiveDocumentError without a document, XmlError for a document without a root.
  XmlElement documentElement() const;

  // A new element with no namespace, not yet part of the document.
  XmlNodePtr createElement(std::string_view name) const;
  // Makes `element` the root, replacing (and freeing) the old one; creates the document
  // when there is none.
  XmlElement setDocumentElement(XmlNodePtr element);

  // The encoding the declaration names and a save uses, such as "SJIS": the declaration
  // is then written as <?xml version="1.0" encoding="SJIS"?>. Creates the document when
  // there is none.
  void setEncoding(std::string_view encoding);

  // Writes the document in the encoding its declaration names (UTF-8 when it names none).
  // The file is replaced as a whole or not at all.
  void saveToFile(const std::string& path) const;

 private:
  xmlDoc* ensureDocument();

  XmlDocPtr doc_;
};

}  // namespace pagewick::settings
