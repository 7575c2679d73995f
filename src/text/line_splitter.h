#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace pagewick::text {

// Splits a stream of bytes that arrives in pieces into lines: a line ends at LF, and a CR
// before the LF is dropped. Each line goes to the callback without its end. Time is linear
// in the bytes, and memory bounded: a line longer than the bound is cut there, with a mark
// that says how much was left out.
class LineSplitter {
 public:
  using Callback = std::function<void(std::string_view line)>;
  static constexpr std::size_t kDefaultMaxLineBytes = 8 * 1024;

  explicit LineSplitter(Callback onLine, std::size_t maxLineBytes = kDefaultMaxLineBytes)
      : onLine_(std::move(onLine)), maxLineBytes_(maxLineBytes) {}

  void add(std::string_view bytes);
  // Delivers what is left after the last line end, if anything.
  void finish();

 private:
  void take(std::string_view piece);
  void deliver();

  Callback onLine_;
  std::size_t maxLineBytes_;
  std::string partial_;
  unsigned long long leftOut_ = 0;
};

}  // namespace pagewick::text
