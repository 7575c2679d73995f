#include "request/php_runner.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/child_reaper.h"
#include "platform/process_spawn.h"
#include "request/php_command.h"

namespace pagewick::request {

PhpRunner::PhpRunner(std::string phpPath, std::string scriptPath, Log& log, EscapeKey& escapeKey)
    : phpPath_(std::move(phpPath)),
      program_(programOf(phpPath_)),
      scriptPath_(std::move(scriptPath)),
      log_(log),
      escapeKey_(escapeKey) {}

PhpRunOutcome PhpRunner::readAll(int readEnd, std::string& text) {
  constexpr std::size_t kChunk = 102399;
  while (true) {
    const std::size_t used = text.size();
    text.resize(used + kChunk);
    const ssize_t n = ::read(readEnd, text.data() + used, kChunk);
    text.resize(used + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return PhpRunOutcome::Completed;  // end of data, or a failed read that counts as one
    if (escapeKey_.isDown()) {
      text = kAborted;
      return PhpRunOutcome::Aborted;
    }
    if (text.size() > kMaxOutputBytes) {
      text.clear();
      return PhpRunOutcome::TooMuch;
    }
  }
}

PhpRunOutcome PhpRunner::RunPhp(OutputList& output, std::string_view filePath, std::string_view params,
                                std::string_view command, std::string_view httpPath) noexcept {
  try {
    const std::string argument = dispatcherArgument(filePath, command, httpPath, params);
    if (argument.size() >= kMaxArgumentBytes) {
      output = splitLines(kTooLong);
      return PhpRunOutcome::TooLong;
    }

    platform::Pipe pipe;
    try {
      pipe = platform::makePipe();
    } catch (const platform::PipeError&) {
      output = splitLines(kPipeFailed);
      return PhpRunOutcome::PipeFailed;
    }

    log_.append(commandLine(phpPath_, scriptPath_, argument));

    pid_t child = -1;
    try {
      child = platform::spawnWithOutput({program_, scriptPath_, argument}, pipe.writeEnd.get());
    } catch (const platform::SpawnError&) {
      output = splitLines(kSpawnFailed);
      return PhpRunOutcome::SpawnFailed;
    }

    // From here on the child is reaped on every path.
    struct Reap {
      pid_t pid;
      ~Reap() { platform::reapInBackground(pid); }
    } reap{child};

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Once only the child holds the write end, its end of output is the end of data here.
    pipe.writeEnd.reset();

    std::string text;
    const PhpRunOutcome outcome = readAll(pipe.readEnd.get(), text);
    pipe.readEnd.reset();
    output = splitLines(text);
    return outcome;
  } catch (...) {
    return PhpRunOutcome::Unexpected;
  }
}

}  // namespace pagewick::request
