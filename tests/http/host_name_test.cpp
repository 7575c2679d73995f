#include <gtest/gtest.h>

#include "http/host_name.h"

namespace pagewick::http {
namespace {

TEST(HostName, AcceptsNamesAndAddressesWithAnOptionalPort) {
  const std::vector<std::string> valid = {
      "localhost", "example.org", "EXAMPLE.org", "a-b_c.d", "h", "h:1", "h:8080", "h:65535", "h:99999",
      "127.0.0.1", "127.0.0.1:81", "192.168.1.10:8080", "[::1]", "[::1]:8080", "[2001:db8::a:1]:443",
      "[::ffff:127.0.0.1]", "xn--bcher-kva.example",
  };
  for (const auto& host : valid) EXPECT_TRUE(isValidHost(host)) << host;
}

TEST(HostName, RefusesAnythingThatIsNotAHostAndPort) {
  const std::vector<std::string> invalid = {
      "",          ":80",          "h:",          "h:123456",      "h:8a",         "h:-1",
      "h:80:81",   "h/",           "h/../x",      "/etc/passwd",   "user@h",       "user:pw@h",
      "h h",       "h\t",          " h",          "h\r\nX: y",     std::string("h\0x", 3),
      "h\x7f",     "h%2f",         "h?q",         "h#f",           "h\\x",         "h;x",
      "\xE8\xA8\xAD.example",      "[::1",        "::1",           "[::1]x",       "[::1]:",
      "[not:an:address]",          "[v1.x]",      "[fe80::1%25eth0]", "[127.0.0.1]", "[]",
  };
  for (const auto& host : invalid) EXPECT_FALSE(isValidHost(host)) << host;
}

}  // namespace
}  // namespace pagewick::http
