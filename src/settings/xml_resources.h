#pragma once
// Owners for the libxml2 objects the settings code allocates.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>

namespace pagewick::settings {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Only for nodes that are not linked into a tree: a linked node belongs to its document.
struct XmlNodeFree {
  void operator()(xmlNode* node) const noexcept { xmlFreeNode(node); }
};
using XmlNodePtr = std::unique_ptr<xmlNode, XmlNodeFree>;

struct XmlParserCtxtFree {
  void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};
using XmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, XmlParserCtxtFree>;

// Closing also flushes; a caller that needs the flush's result releases and closes itself.
struct XmlSaveCtxtClose {
  void operator()(xmlSaveCtxt* ctxt) const noexcept { xmlSaveClose(ctxt); }
};
using XmlSaveCtxtPtr = std::unique_ptr<xmlSaveCtxt, XmlSaveCtxtClose>;

}  // namespace pagewick::settings
