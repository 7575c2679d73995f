#pragma once
// Failures of the XML document layer. Their texts are shown to the user as they are, so
// each names the file or element involved and what is wrong with it.
#include <stdexcept>

namespace pagewick::settings {

struct XmlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file could not be read or is not well-formed XML.
struct XmlParseError : XmlError {
  using XmlError::XmlError;
};

// An operation needs a document, but none was loaded or created (or the last load failed).
struct NoActiveDocumentError : XmlError {
  NoActiveDocumentError() : XmlError("There is no active document") {}
};

// A child element holds something other than one text node (an element, a comment, CDATA,
// an entity reference or a mix of them).
struct NotSingleTextNodeError : XmlError {
  using XmlError::XmlError;
};

// A value could not be turned into text: the element is missing or empty, or its text has
// no Shift-JIS form.
struct ValueConversionError : XmlError {
  using XmlError::XmlError;
};

// The document could not be written; no file was written either.
struct XmlSaveError : XmlError {
  using XmlError::XmlError;
};

}  // namespace pagewick::settings
