#pragma once
// What a page's dispatcher is told of the files edited below the document root since its
// worker's opcache last heard of them, so that it drops exactly those (a SQLite database or a
// log a page writes each request costs nothing), and so that every request that starts after
// an edit runs the edited page.
#include <optional>
#include <string>
#include <vector>

#include "platform/tree_watch.h"

namespace pagewick::gateway {

// The value the dispatcher reads (PAGEWICK_EDITED): a line per change, "F PATH" for a file,
// "D PATH" for a folder or a link (everything cached below it is dropped); "*" when the
// changes are not all known, or not all sayable in lines, and every cached script's time is
// to be checked instead; empty when nothing changed.
std::string editedParameter(const std::optional<std::vector<platform::TreeWatch::Change>>& changes);

// The longest value sent; past it, "*": a FastCGI parameter must fit in one record.
inline constexpr std::size_t kEditedParameterBytes = 32 * 1024;

}  // namespace pagewick::gateway
