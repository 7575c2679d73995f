/*
 * Covers the steps on either side of a PHP run without starting PHP: a requested document is
 * mapped to a file below the root, the dispatcher argument and command line are built, and the
 * output is split into lines and turned into a response. Apart from the relative root, which
 * depends on the working folder, the tested functions work on text passed in. The tests are
 * therefore mostly tables of input and expected result.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "request/output_lines.h"
#include "request/path_mapping.h"
#include "request/php_command.h"
#include "request/php_output.h"
#include "support/temp_dir.h"

namespace pagewick::request {
namespace {

// When mapped is false the other expectations are not compared, so those rows leave them empty.
struct MappingCase {
  std::string document;
  bool mapped;
  std::string fileName;
  std::string directoryText;
  bool php;
};

TEST(PathMapping, SplitsTheDocumentIntoFileNameAndDirectory) {
  // The first character is dropped whatever it is, so "a.php" yields ".php" and "x" yields
  // nothing. What follows the last slash is the file name and the rest, with backslashes, is the
  // directory. One trailing slash goes first, so "/a/b/" gives "b" in "a". The php flag looks for
  // ".php" anywhere in the file name, ignoring case: true for "a.php.txt", false for
  // "dir.php/a.txt".
  const std::vector<MappingCase> cases = {
      {"/index.php", true, "index.php", "", true},
      {"/dir/a.php", true, "a.php", "dir", true},
      {"/dir/sub/pic.png", true, "pic.png", "dir\\sub", false},
      {"/dir/", true, "dir", "", false},
      {"/a/b/", true, "b", "a", false},
      {"//a.php", true, "a.php", "", true},
      {"//x/a.txt", true, "a.txt", "\\x", false},
      {"/my dir/a.txt", true, "a.txt", "my dir", false},
      {"/a b.txt", true, "a b.txt", "", false},
      {"/", false, "", "", false},
      {"", false, "", "", false},
      {"x", false, "", "", false},
      {"a.php", true, ".php", "", true},
      {"/../x.txt", true, "x.txt", "..", false},
      {"/Index.PHP", true, "Index.PHP", "", true},
      {"/a.php.txt", true, "a.php.txt", "", true},
      {"/x.phpx", true, "x.phpx", "", true},
      {"/dir.php/a.txt", true, "a.txt", "dir.php", false},
      // UTF-8 names: bytes of 0x81-0x9F or 0xE0-0xFC never hide the ".php" after them.
      {"/設定.php", true, "設定.php", "", true},
      {"/カート.PHP", true, "カート.PHP", "", true},
      {"/管理/設定.txt", true, "設定.txt", "管理", false},
  };
  for (const auto& c : cases) {
    const auto mapped = mapDocument(c.document, "/root/");
    ASSERT_EQ(mapped.has_value(), c.mapped) << c.document;
    if (!mapped) continue;
    EXPECT_EQ(mapped->fileName, c.fileName) << c.document;
    EXPECT_EQ(mapped->directoryText, c.directoryText) << c.document;
    // The joining backslash is there for an empty directory too: "/index.php" becomes
    // "/root/\index.php".
    EXPECT_EQ(mapped->filePath, "/root/" + c.directoryText + "\\" + c.fileName) << c.document;
    EXPECT_EQ(mapped->php, c.php) << c.document;
  }
}

TEST(PathMapping, RefusesEveryPathThatClimbsOutOfTheRoot) {
  // Documents as the server decodes them: escapes are already undone once, backslashes
  // turned. What is left of a double escape or an overlong form is a plain name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/../x.txt", true},          {"/a/../../x.txt", true},       {"/a/..", true},
      {"/..", true},                {"/a\\..\\..\\x.txt", true}, {"/a/b/../c", true},
      {"/%2e%2e/x.txt", false},     {"/\xC0\xAE\xC0\xAE/x.txt", false}, {"/.../x.txt", false},
      {"/a..b/x.txt", false},       {"/./a.txt", false},            {"/a/.hidden", false},
  };
  // mapDocument still returns a value for a climbing path, so refusing it takes this second call.
  // A ".." segment counts wherever it stands: "/a/b/../c" is refused although it would end at
  // "/a/c". Names such as "..." or "a..b" pass.
  for (const auto& [document, climbs] : cases) {
    const auto mapped = mapDocument(document, "/root/");
    ASSERT_TRUE(mapped) << document;
    EXPECT_EQ(climbsOutOfRoot(*mapped), climbs) << document;
  }
}

TEST(PathMapping, MakesARelativeRootAbsoluteBelowTheWorkingFolder) {
  test::TempDir dir;
  const test::WorkingDirectory inside(dir.path());
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absoluteFolder("site/"), cwd + "/site/");
  EXPECT_EQ(absoluteFolder("/srv/site/"), "/srv/site/");
  // An empty root stays empty and does not turn into the working folder.
  EXPECT_EQ(absoluteFolder(""), "");
}

TEST(OutputLines, SplitsAtEveryKindOfLineEnd) {
  const std::vector<std::pair<std::string, OutputList>> cases = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"", {}},
      {"\n", {""}},
      {"\r\n\r\nx", {"", "", "x"}},
      {"a\n", {"a"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  // CR LF is one line end but LF CR is two, which gives "a\n\rb" an empty middle line. A final
  // line end opens no further line, so "a\n" is one line and "" is none.
  for (const auto& [text, lines] : cases) EXPECT_EQ(splitLines(text), lines) << text;
}

TEST(PhpCommand, BuildsTheArgumentAndItsQuotedForm) {
  EXPECT_EQ(dispatcherArgument("/r/a.php", "GET", "http://h/a.php", ""), "_GX_filepath=/r/a.php&_GX_cmd=GET&_GX_httppath=http://h/a.php");
  EXPECT_EQ(dispatcherArgument("/r/a.php", "POST", "http://h/a.php?x=1", "x=1"),
            "_GX_filepath=/r/a.php&_GX_cmd=POST&_GX_httppath=http://h/a.php?x=1&x=1");
  // Backslashes are doubled only where a quote follows, be it one in the text or the closing one.
  // So a\b stays as it is, a\"b becomes a\\\"b, and a trailing backslash cannot escape the closing
  // quote.
  const std::vector<std::pair<std::string, std::string>> quoting = {
      {"plain", "\"plain\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"end\\", "\"end\\\\\""},
      {"end\\\\", "\"end\\\\\\\\\""},
  };
  for (const auto& [raw, quoted] : quoting) EXPECT_EQ(quoteArgument(raw), quoted) << raw;
  EXPECT_EQ(commandLine("\"/php/php-cgi\"", "/bin/call.php", "x y"), "\"/php/php-cgi\" \"/bin/call.php\" \"x y\"");
  EXPECT_EQ(programOf("\"/php/php-cgi\""), "/php/php-cgi");
  EXPECT_EQ(programOf("/php/php-cgi"), "/php/php-cgi");
}

struct OutputCase {
  std::string name;
  OutputList lines;
  std::string host;
  int status;
  std::string body;
  std::string location;
};

TEST(ApplyPhpOutput, DropsHeadersAndRedirectsOnLocation) {
  const std::vector<OutputCase> cases = {
      {"headers then body", {"X-Powered-By: PHP", "Content-type: text/html", "", "hello"}, "h", 200, "\r\nhello\r\n", ""},
      {"headers only with blank", {"Content-type: text/html", ""}, "h", 200, "\r\n", ""},
      {"blank first", {"", "a", ""}, "h", 200, "\r\na\r\n\r\n", ""},
      {"nothing", {}, "h", 200, "", ""},
      {"no blank line", {"Content-type: text/html", "hello"}, "h", 200, "", ""},
      {"blank-only header", {"   ", "", "x"}, "h", 200, "\r\nx\r\n", ""},
      {"same host", {"Location: http://h:8099/next.php", "", "ignored"}, "h:8099", 302, "", "/next.php"},
      {"no blank after colon", {"Location:http://h/next.php"}, "h", 302, "", "/next.php"},
      {"blank before colon", {"Location : http://h/next.php"}, "h", 302, "", "/next.php"},
      {"lower case name", {"location: http://h/x?y=1"}, "h", 302, "", "/x?y=1"},
      {"host only", {"Location: http://h"}, "h", 302, "", ""},
      {"relative", {"Location: next.php"}, "h", 302, "", "next.php"},
      {"foreign host", {"Location: http://other/x"}, "h", 302, "", "http://other/x"},
      {"longer host", {"Location: http://hx/x"}, "h", 302, "", "http://hx/x"},
      // The host is literal text: a "." in it matches only a ".".
      {"dot in host", {"Location: http://aXb/x"}, "a.b", 302, "", "http://aXb/x"},
      {"bracket in host", {"Location: http://[x/y"}, "[x", 302, "", "/y"},
      {"no host", {"Location: http://h/x"}, "", 302, "", "http://h/x"},
      {"content-location is a header", {"Content-Location: http://h/y", "", "body"}, "h", 200, "\r\nbody\r\n", ""},
      {"status then location", {"Status: 302 Found", "X-A: 1", "Location: /p", "", "b"}, "h", 302, "", "/p"},
      {"location in body", {"", "Location: http://h/x"}, "h", 200, "\r\nLocation: http://h/x\r\n", ""},
      {"runner message", {"fail to create process"}, "h", 200, "", ""},
  };
  for (const auto& c : cases) {
    OutputList lines = c.lines;
    // A fresh response per row, so that a 302 or a location cannot carry over into the next one.
    http::Response response;
    ApplyPhpOutput(lines, c.host, response);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.contentText, c.body) << c.name;
    EXPECT_EQ(response.location, c.location) << c.name;
    EXPECT_EQ(response.contentType, "text/html") << c.name;
  }
}

}  // namespace
}  // namespace pagewick::request
