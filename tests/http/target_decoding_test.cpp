#include <gtest/gtest.h>

#include "http/target_decoding.h"

namespace pagewick::http {
namespace {

struct Case {
  std::string raw;
  std::string document;
  std::string query;
  std::string urlHost;
};

TEST(TargetDecoding, FillsDocumentQueryAndHost) {
  const std::vector<Case> cases = {
      {"/index.php", "/index.php", "", ""},
      {"/a.php?x=1&y=2", "/a.php", "x=1&y=2", ""},
      {"/a.php?x=1?y", "/a.php", "x=1?y", ""},
      {"/my%20dir/a.txt", "/my dir/a.txt", "", ""},
      {"/a+b.txt", "/a+b.txt", "", ""},
      {"/%41%62", "/Ab", "", ""},
      {"/a%00b", "/ab", "", ""},
      {"/a%zzb", "/ab", "", ""},
      {"/a%4", "/a", "", ""},
      {"/a%", "/a", "", ""},
      {"/dir\\sub\\x.txt", "/dir/sub/x.txt", "", ""},
      // Every "\" is a separator: in UTF-8 no byte of a character is a 0x5C.
      {"/\xE8\xA8\xAD\\a.txt", "/設/a.txt", "", ""},
      // An escaped "\" is decoded after the separators were turned, so it stays "\".
      {"/a%5Cb", "/a\\b", "", ""},
      {"/a.php?p=%20", "/a.php", "p=%20", ""},
      {"http://example.com:8080/x/y.php?q=1", "/x/y.php", "q=1", "example.com"},
      {"HTTP://Example.com/", "/", "", "Example.com"},
      {"http://example.com", "", "", "example.com"},
      {"http://example.com?x", "", "x", "example.com"},
      {"", "", "", ""},
      {"*", "*", "", ""},
  };
  for (const auto& c : cases) {
    const DecodedTarget t = decodeTarget(c.raw);
    EXPECT_EQ(t.document, c.document) << c.raw;
    EXPECT_EQ(t.query, c.query) << c.raw;
    EXPECT_EQ(t.urlHost, c.urlHost) << c.raw;
  }
}

}  // namespace
}  // namespace pagewick::http
