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
  bool php = false;           // the file name contains ".php"
};

// Splits the Document (less its first byte) at "/". Nothing when it has no piece.
std::optional<MappedPath> mapDocument(std::string_view document, std::string_view docRoot);

// `filePath` as the operating system takes it: every "\" that begins a character turned "/".
std::string osPath(std::string_view filePath);

// The resolved path of a file that lies below `docRoot`, or nothing when a piece of the path
// is "..", the file is missing, or a link leads out of the root. Whether it is a regular
// file is for the caller to check on what it opens or runs.
std::optional<std::string> resolveBelowRoot(const MappedPath& mapped, std::string_view docRoot);

// The same with the root already resolved (it does not change while serving).
std::optional<std::string> resolveBelowResolvedRoot(const MappedPath& mapped, const std::string& resolvedRoot);

// The document root as a real path without links, or nothing when it does not exist.
std::optional<std::string> resolveRoot(std::string_view docRoot);

}  // namespace pagewick::request
