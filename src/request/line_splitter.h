#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace pagewick::request {

// Splits a stream of bytes that arrives in pieces into lines: a line ends at LF, and a CR
// before the LF is dropped. Each line goes to the callback without its end.
class LineSplitter {
 public:
  using Callback = std::function<void(std::string_view line)>;
  explicit LineSplitter(Callback onLine) : onLine_(std::move(onLine)) {}

  void add(std::string_view bytes);
  // Delivers what is left after the last line end, if anything.
  void finish();

 private:
  void deliver(std::string_view line);

  Callback onLine_;
  std::string partial_;
};

}  // namespace pagewick::request
