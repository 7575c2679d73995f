#include "php/php_error_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

#include "php/answer_end_line.h"
#include "platform/process_spawn.h"
#include "text/line_splitter.h"

namespace pagewick::php {

PhpErrorReader::PhpErrorReader(LineCallback onLine, platform::Diagnostics& diagnostics)
    : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), onLine_(std::move(onLine)), diagnostics_(diagnostics) {
  if (!stop_) throw std::system_error(errno, std::generic_category(), "eventfd");
  platform::Pipe pipe = platform::makePipe();
  readEnd_ = std::move(pipe.readEnd);
  writeEnd_ = std::move(pipe.writeEnd);
  if (::fcntl(readEnd_.get(), F_SETFL, ::fcntl(readEnd_.get(), F_GETFL) | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "fcntl O_NONBLOCK");
  thread_ = std::thread([this] { run(); });
}

PhpErrorReader::~PhpErrorReader() {
  writeEnd_.reset();
  const std::uint64_t one = 1;
  if (::write(stop_.get(), &one, sizeof one) < 0)
    diagnostics_.report(platform::Severity::Fault, platform::Source::Php,
                        "php-cgi's error reader cannot be told to stop: " + std::generic_category().message(errno));
  thread_.join();
}

void PhpErrorReader::run() noexcept {
  text::LineSplitter lines([this](std::string_view line) {
    // Where PHP's configuration turns FastCGI's error output off (fastcgi.logging = 0),
    // fastcgi_finish_request()'s line comes here, and ends no answer.
    if (!onLine_ || isAnswerEndLine(line)) return;
    try {
      onLine_(line);
    } catch (const std::exception& e) {
      // Reading must go on, or php-cgi would block on a full pipe.
      diagnostics_.report(platform::Severity::Fault, platform::Source::Php,
                          std::string("a line of php-cgi's error output was lost: ") + e.what());
    }
  });
  char buffer[8192];
  bool stopping = false;
  while (true) {
    pollfd watch[2] = {{readEnd_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(watch, 2, stopping ? 0 : -1) < 0 && errno != EINTR) break;
    if (watch[1].revents & POLLIN) stopping = true;
    const ssize_t n = ::read(readEnd_.get(), buffer, sizeof buffer);
    if (n > 0) {
      lines.add(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR) || stopping) break;
  }
  lines.finish();
}

}  // namespace pagewick::php
