#pragma once
#include <string>
#include <string_view>

namespace pagewick::text {

// A log line as a window or a terminal shows it: one line whatever it holds. Every control
// character but tab is written escaped (\r, \n, \x1b, ...), so that nothing a client sends
// can forge a line or drive the terminal; a line longer than `maxBytes` is cut at a whole
// UTF-8 character with a mark that says how much was left out.
std::string displayLine(std::string_view line, std::size_t maxBytes = 4096);

}  // namespace pagewick::text
