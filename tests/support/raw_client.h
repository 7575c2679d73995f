#pragma once
// A bare TCP client for tests: sends bytes exactly as given and reads answers by their
// framing, or until the server closes the connection.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace pagewick::test {

// A connection to 127.0.0.1:`port`, from `source` when given: another address of the
// loopback (127.0.0.2) stands for another host.
platform::UniqueFd connectTo(unsigned short port, const char* source = nullptr);

// Sends every byte on a blocking socket (`flags` as for send); false once the peer is gone.
bool sendAll(int fd, std::string_view bytes, int flags = 0);

// Sends `request` (optionally half-closing afterwards) on a new connection and returns the
// first answer (an interim 100 Continue before it included), then closes.
std::string exchange(unsigned short port, std::string_view request, bool halfClose = false,
                     const char* source = nullptr);

std::string readUntilClose(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Reads one whole answer, by its Content-Length, with any interim 1xx answers before it;
// `toHead` says the request was HEAD, whose answer has no body. An answer without a length
// is read until the close. Bytes past the answer are kept in `extra` for the next call.
// Empty when the server closed before anything came.
std::string readAnswer(int fd, bool toHead, std::string& extra,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

// The value of header `name` in an answer's head (any letter case), or empty.
std::string headerOf(const std::string& answer, std::string_view name);

// The part of an answer after the empty line that ends its head.
std::string bodyOf(const std::string& answer);
std::string headOf(const std::string& answer);

}  // namespace pagewick::test
