/*
 * Moves an XML tree between a file and memory through libxml2. A load reads the whole file, parses
 * the bytes and keeps the tree only on success; a save serialises into a string and then replaces
 * the file. Both capture libxml2's reports around those calls to word their exceptions. New nodes
 * stay in owning pointers until the tree takes them, and the editing methods create a document on
 * demand.
 */
#include "settings/xml_document.h"

#include <climits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/whole_file.h"
#include "settings/xml_error_capture.h"
#include "settings/xml_errors.h"
#include "settings/xml_library.h"
#include "settings/xml_names.h"
#include "settings/xml_parse_error.h"

namespace pagewick::settings {
namespace {

// No XML_PARSE_NOENT (entities stay references), no XML_PARSE_DTDLOAD (an external DTD is
// never fetched, so its entities are never read either).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;

// Returning the full length tells libxml2 that every byte was taken; a negative result would count
// as a write error.
int writeToString(void* context, const char* buffer, int length) {
  static_cast<std::string*>(context)->append(buffer, static_cast<std::size_t>(length));
  return length;
}

}  // namespace

void XmlDocument::loadFromFile(const std::string& path) {
  initXmlLibrary();
  doc_.reset();

  std::string bytes;
  try {
    bytes = platform::readWholeFile(path);
  } catch (const std::system_error& e) {
    throw XmlParseError("Could not read \"" + path + "\": " + e.code().message());
  }
  // The parser takes the size as an int, so a larger file would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw XmlParseError("Could not load \"" + path + "\": the file is too large");
  }

  XmlErrorCapture errors;
  XmlParserCtxtPtr ctxt(xmlNewParserCtxt());
  if (!ctxt) throw std::bad_alloc();
  XmlDocPtr parsed(
      xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr, kParseOptions));
  if (!parsed) {
    // Without a captured cause the line is 0, and the message then carries neither a line number
    // nor an excerpt.
    const auto cause = errors.cause();
    throw XmlParseError(describeParseFailure(path, bytes, cause ? cause->reason : "the file is not well-formed XML",
                                             cause ? cause->line : 0));
  }
  doc_ = std::move(parsed);
}

XmlElement XmlDocument::documentElement() const {
  if (!doc_) throw NoActiveDocumentError();
  xmlNode* root = xmlDocGetRootElement(doc_.get());
  if (root == nullptr) throw XmlError("The document has no root element");
  return XmlElement(root);
}

XmlNodePtr XmlDocument::createElement(std::string_view name) const {
  const std::string utf8 = validElementNameToUtf8(name);
  // The document may still be null here, as when defaults are created: setDocumentElement later
  // ties the element to its document.
  XmlNodePtr element(xmlNewDocNode(doc_.get(), nullptr, reinterpret_cast<const xmlChar*>(utf8.c_str()), nullptr));
  if (!element) throw std::bad_alloc();
  return element;
}

XmlElement XmlDocument::setDocumentElement(XmlNodePtr element) {
  if (!element) throw std::invalid_argument("setDocumentElement needs an element");
  xmlDoc* doc = ensureDocument();
  // Released only after ensureDocument, which can throw; until then the element is still freed
  // automatically.
  xmlNode* root = element.release();
  // libxml2 hands the old root back unlinked; it is freed on leaving.
  const XmlNodePtr previous(xmlDocSetRootElement(doc, root));
  return XmlElement(root);
}

void XmlDocument::setEncoding(std::string_view encoding) {
  xmlDoc* doc = ensureDocument();
  // No name means no encoding in the declaration, which XML reads as UTF-8.
  xmlChar* copy = nullptr;
  if (!encoding.empty()) {
    copy = xmlStrndup(reinterpret_cast<const xmlChar*>(encoding.data()), static_cast<int>(encoding.size()));
    if (copy == nullptr) throw std::bad_alloc();
  }
  // The document owns its encoding string, so it gets a libxml2 copy. That copy is made first: if
  // it fails, the old name is still in place.
  xmlFree(const_cast<xmlChar*>(doc->encoding));
  doc->encoding = copy;
}

void XmlDocument::saveToFile(const std::string& path) const {
  if (!doc_) throw NoActiveDocumentError();
  initXmlLibrary();

  const char* encoding = doc_->encoding != nullptr ? reinterpret_cast<const char*>(doc_->encoding) : nullptr;
  XmlErrorCapture errors;
  std::string bytes;
  // Serialised in memory first: an encoding that cannot be written fails before the file
  // is touched.
  XmlSaveCtxtPtr ctxt(xmlSaveToIO(writeToString, nullptr, &bytes, encoding, 0));
  if (!ctxt) {
    throw XmlSaveError("Could not save \"" + path + "\": the encoding \"" + (encoding ? encoding : "") +
                       "\" is not supported");
  }
  const bool written = xmlSaveDoc(ctxt.get(), doc_.get()) >= 0;
  // Closing flushes what libxml2 still buffers, so `bytes` is complete only afterwards. It also
  // frees the context, hence release(), and it stands first in the condition so that it runs even
  // after a failed write.
  if (xmlSaveClose(ctxt.release()) < 0 || !written) {
    const auto cause = errors.cause();
    throw XmlSaveError("Could not save \"" + path + "\": " + (cause ? cause->reason : "the document could not be written"));
  }

  try {
    platform::replaceWholeFile(path, bytes);
  } catch (const std::system_error& e) {
    throw XmlSaveError("Could not save \"" + path + "\": " + e.code().message());
  }
}

xmlDoc* XmlDocument::ensureDocument() {
  if (!doc_) {
    doc_.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!doc_) throw std::bad_alloc();
  }
  return doc_.get();
}

}  // namespace pagewick::settings
