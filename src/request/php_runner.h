#pragma once
#include <string>
#include <string_view>

#include "request/escape_key.h"
#include "request/log.h"
#include "request/output_lines.h"

namespace pagewick::request {

enum class PhpRunOutcome {
  Completed,   // the output list holds what PHP wrote
  Aborted,     // Escape was held while output arrived
  TooMuch,     // the output passed kMaxOutputBytes; reading stopped
  PipeFailed,  // nothing started, nothing logged
  SpawnFailed, // logged, but the interpreter could not be started
  TooLong,     // an argument exceeds what one command-line argument can carry; nothing started
  Unexpected,  // some other failure; the output list was left as it was
};

// Runs one page: php-cgi on the dispatcher with the page's values, its output read back
// through a pipe.
class PhpRunner {
 public:
  // `phpPath`: the program in double quotes; `scriptPath`: the dispatcher's full path.
  PhpRunner(std::string phpPath, std::string scriptPath, Log& log, EscapeKey& escapeKey);

  PhpRunOutcome RunPhp(OutputList& output, std::string_view filePath, std::string_view params,
                       std::string_view command, std::string_view httpPath) noexcept;

  // Linux takes at most this many bytes in one argument, its terminating NUL included.
  static constexpr std::size_t kMaxArgumentBytes = 32 * 4096;

  // A page that writes without end must not take all memory from the rest of the server:
  // past this size its output is abandoned and its pipe closed, which ends its writes.
  static constexpr std::size_t kMaxOutputBytes = 64u * 1024 * 1024;

  static constexpr std::string_view kPipeFailed = "fail to open pipe\n";
  static constexpr std::string_view kSpawnFailed = "fail to create process\n";
  static constexpr std::string_view kAborted = "処理は中断されました";
  static constexpr std::string_view kTooLong = "parameters too long\n";

 private:
  PhpRunOutcome readAll(int readEnd, std::string& text);

  std::string phpPath_;
  std::string program_;
  std::string scriptPath_;
  Log& log_;
  EscapeKey& escapeKey_;
};

}  // namespace pagewick::request
