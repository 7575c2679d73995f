#pragma once
// A bare TCP client for tests: sends bytes exactly as given and reads the answer until
// the server closes the connection.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace pagewick::test {

platform::UniqueFd connectTo(unsigned short port);

// Sends every byte on a blocking socket (`flags` as for send); false once the peer is gone.
bool sendAll(int fd, std::string_view bytes, int flags = 0);

// Sends `request` (optionally half-closing afterwards) and returns everything the server
// sends before it closes.
std::string exchange(unsigned short port, std::string_view request, bool halfClose = false);

std::string readUntilClose(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The part of an answer after the empty line that ends its head.
std::string bodyOf(const std::string& answer);
std::string headOf(const std::string& answer);

}  // namespace pagewick::test
