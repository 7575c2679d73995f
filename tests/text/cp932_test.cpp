#include <gtest/gtest.h>

#include "text/cp932.h"
#include "text/encoding.h"
#include "text/str_to_int.h"

namespace pagewick::text {
namespace {

// 0x83 0x4C is a katakana whose second byte is "L"; 0x95 0x5C is a kanji whose second byte
// is "\". Neither trailing byte may be taken for the ASCII character.
const std::string kKaWithL = "\x83\x4C";
const std::string kKanjiWithBackslash = "\x95\x5C";

struct SearchCase {
  std::string haystack;
  std::string needle;
  std::size_t expected;
};

TEST(Cp932Search, MatchesOnlyWhereACharacterBegins) {
  const std::vector<SearchCase> cases = {
      {"index.php", ".php", 5},
      {"Index.PHP", ".php", 5},
      {"x.phpx", ".PHP", 1},
      {"a.txt", ".php", std::string::npos},
      {"", ".php", std::string::npos},
      {kKaWithL + "ocation", "location", std::string::npos},
      {kKaWithL + "Location", "location", 2},
      {"Content-Location: x", "LOCATION", 8},
      {"\x81" "A" "a", "a", 2},
      {"abc", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findNoCase(c.haystack, c.needle), c.expected) << c.haystack << " / " << c.needle;
  }
}

TEST(Cp932Separators, TurnsOnlyBackslashesThatBeginACharacter) {
  EXPECT_EQ(backslashesToSlashes("a\\b\\c"), "a/b/c");
  EXPECT_EQ(backslashesToSlashes("\\" + kKanjiWithBackslash + "\\x"), "/" + kKanjiWithBackslash + "/x");
  EXPECT_EQ(backslashesToSlashes(kKaWithL + "\\"), kKaWithL + "/");
  // A lead byte at the very end has no second byte; nothing to protect.
  EXPECT_EQ(backslashesToSlashes("a\x81"), "a\x81");

  std::vector<std::string> segments;
  forEachBackslashSegment("\\a\\" + kKanjiWithBackslash + "\\..", [&](std::string_view s) { segments.emplace_back(s); });
  EXPECT_EQ(segments, (std::vector<std::string>{"", "a", kKanjiWithBackslash, ".."}));
}

TEST(Cp932Encoding, RoundTripsJapaneseBackslashAndTilde) {
  const std::string utf8 = "設定\\~①";
  const std::string cp932 = utf8ToCp932(utf8);
  EXPECT_EQ(cp932, "\x90\xDD\x92\xE8\\~\x87\x40");
  EXPECT_EQ(cp932ToUtf8(cp932), utf8);
  EXPECT_THROW(cp932ToUtf8("\x81"), EncodingError);
  EXPECT_THROW(utf8ToCp932("\xF0\x9F\x98\x80"), EncodingError);
  // For display, what cannot be decoded shows as a replacement character.
  EXPECT_EQ(cp932ToUtf8Lossy("a\xFD" "b\x90\xDD\x81"), "a\xEF\xBF\xBD" "b設\xEF\xBF\xBD");
}

TEST(StrToIntDef, FollowsTheWholeNumberRules) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"8080", 8080},        {" 8080", 8080},      {"8080 ", 8099},       {"", 8099},
      {"80a", 8099},         {"$1F90", 8080},      {"0x1f90", 8080},      {"x1F90", 8080},
      {"X1F90", 8080},       {"0X1F90", 8080},     {"-5", -5},            {"+5", 5},
      {"2147483647", 2147483647},                  {"2147483648", 8099},  {"-2147483648", -2147483647 - 1},
      {"-2147483649", 8099}, {"$FFFFFFFF", -1},    {"$100000000", 8099},  {"$", 8099},
      {"0x", 8099},          {"-", 8099},          {"\t80", 8099},        {"99999999999999999999", 8099},
      {"0", 0},              {"  -0x10", -16},     {"1 2", 8099},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(strToIntDef(text, 8099), expected) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace pagewick::text
