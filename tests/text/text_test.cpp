#include <gtest/gtest.h>

#include <tuple>

#include "text/ascii.h"
#include "text/line_splitter.h"
#include "text/display_line.h"
#include "text/encoding.h"
#include "text/str_to_int.h"

namespace pagewick::text {
namespace {

// Searches ignore the case of ASCII letters only. UTF-8 bytes of Japanese, Cyrillic or
// Korean characters (many in 0x81-0x9F and 0xE0-0xFC) never swallow a following ".".
TEST(AsciiSearch, IgnoresOnlyAsciiCaseAndNeverSkipsBytes) {
  const std::vector<std::tuple<std::string, std::string, std::size_t>> cases = {
      {"index.php", ".php", 5},        {"Index.PHP", ".php", 5},       {"a.PhP.txt", ".php", 1},
      {"設定.php", ".php", 6},         {"テスト.php", ".php", 9},      {"файл.php", ".php", 8},
      {"파일.php", ".php", 6},         {"x.ph", ".php", std::string::npos},
      {"", ".php", std::string::npos}, {"\xC3\x89.PHP", ".php", 2},
      // No case folding beyond ASCII: "É" is not "é".
      {"\xC3\x89", "\xC3\xA9", std::string::npos},
  };
  for (const auto& [haystack, needle, expected] : cases) {
    EXPECT_EQ(findNoCase(haystack, needle), expected) << haystack << " / " << needle;
  }
  EXPECT_TRUE(equalsNoCase("Content-TYPE", "content-type"));
  EXPECT_FALSE(equalsNoCase("Content-Type", "Content-Typ"));
  EXPECT_TRUE(startsWithNoCase("HTTP://x", "http://"));
  EXPECT_EQ(toUpperAscii("get ü"), "GET ü");
}

TEST(Utf8, ValidatesAndCountsCharacters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},           {"abc", true},          {"設定", true},       {"\xF0\x9F\x98\x80", true},
      {"\x81", false},      {"\xC0\xAE", false},    {"\xE0\x80\xAE", false}, {"\xED\xA0\x80", false},
      {"\xE8\xA8", false},  {"\xF4\x90\x80\x80", false}, {"\xFF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
  EXPECT_EQ(firstUtf8Characters("設定.php", 2), "設定");
  EXPECT_EQ(firstUtf8Characters("ab", 5), "ab");
}

TEST(Cp932Encoding, RoundTripsJapaneseBackslashAndTilde) {
  const std::string utf8 = "設定\\~①";
  const std::string cp932 = utf8ToCp932(utf8);
  EXPECT_EQ(cp932, "\x90\xDD\x92\xE8\\~\x87\x40");
  EXPECT_EQ(cp932ToUtf8(cp932), utf8);
  EXPECT_THROW(cp932ToUtf8("\x81"), EncodingError);
  EXPECT_THROW(utf8ToCp932("\xF0\x9F\x98\x80"), EncodingError);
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

// A log line is one line whatever a client sent: control characters but tab are escaped, so
// a forged line or a terminal's escape sequence arrives as text; a long one is cut at a
// whole character with a mark.
TEST(DisplayLine, EscapesControlsAndCutsLongLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain\ttext", "plain\ttext"},
      {"a\r\n\"/php-cgi\" \"call.php\" forged", "a\\r\\n\"/php-cgi\" \"call.php\" forged"},
      {"\x1b]0;title\x07\x1b[2J\x7f", "\\x1b]0;title\\x07\\x1b[2J\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"設定.php", "設定.php"},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(displayLine(line), shown);
  EXPECT_EQ(displayLine(std::string(10, 'x'), 4), "xxxx [6 more bytes left out]");
  // Never inside a character: "設" is three bytes.
  EXPECT_EQ(displayLine("ab設定", 4), "ab [6 more bytes left out]");
}

// Error output in lines, in linear time and bounded memory: a line past the bound is cut with
// a mark, wherever the pieces split it.
TEST(LineSplitter, SplitsLinesAndCutsOneThatHasNoEnd) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); }, 8);
  for (const char* piece : {"one\r", "\ntw", "o\n\nthree is long", "er than eight\n", "last"}) splitter.add(piece);
  splitter.finish();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three is [18 more bytes left out]", "last"}));

  // 128 MiB in one line arrive as one cut line.
  lines.clear();
  LineSplitter big([&](std::string_view line) { lines.emplace_back(line); });
  const std::string piece(64 * 1024, 'x');
  for (int i = 0; i < 2048; ++i) big.add(piece);
  big.add("\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(LineSplitter::kDefaultMaxLineBytes, 'x') + " [" +
                          std::to_string((128ull << 20) - LineSplitter::kDefaultMaxLineBytes) + " more bytes left out]");
}

}  // namespace
}  // namespace pagewick::text
