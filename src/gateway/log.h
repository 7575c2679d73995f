#pragma once
#include <string>

namespace pagewick::gateway {

// The log of PHP command lines that the log window shows. Request threads use it, so an
// implementation carries out every call serialised with the window that displays it.
class Log {
 public:
  virtual ~Log() = default;
  // Lines as displayed: a wrapped entry counts once per displayed line; an empty last
  // line does not count.
  virtual int lineCount() = 0;
  virtual void clear() = 0;
  // `line` is UTF-8 text.
  virtual void append(const std::string& line) = 0;
};

}  // namespace pagewick::gateway
