#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pagewick::request {

// Where a request's Document leads below the document root.
struct MappedPath {
  std::string fileName;       // the last piece of the Document
  std::string directoryText;  // the other pieces, joined with "\"
  std::string filePath;       // DocRoot + directory text + "\" + file name
  bool php = false;           // the file name contains ".php", in any letter case
};

// Splits the Document (less its first byte) at "/". Nothing when it has no piece.
std::optional<MappedPath> mapDocument(std::string_view document, std::string_view docRoot);

// `filePath` as the operating system takes it: every "\" turned "/".
std::string osPath(std::string_view filePath);

// Whether a piece of the directory text or of the file name, split at "\" or "/", is "..":
// such a path could climb out of the document root and is never opened or run. Links
// placed inside the root are the owner's choice and are followed.
bool climbsOutOfRoot(const MappedPath& mapped);

// A document root given relative to the working folder (where settings.xml lives), made
// absolute; an absolute one, or an empty one, stays as it is. Links are not resolved, so a
// root that is a link re-pointed while serving is followed at once.
std::string absoluteFolder(std::string_view folder);

}  // namespace pagewick::request
