#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "site/path_mapping.h"
#include "site/url_mapping.h"
#include "support/temp_dir.h"

namespace pagewick::site {
namespace {

struct MappingCase {
  std::string document;
  bool mapped;
  std::string fileName;
  std::string directoryText;
  bool php;
};

// The URL's path against a real tree: files, pages, folders and their index pages, pages with
// path info, readable URLs that fall back to the nearest index.php, and what stays missing.
TEST(UrlMapping, ResolvesPathsAgainstTheTreeAsAnyPhpServerDoes) {
  test::TempDir dir;
  for (const char* file : {"index.php", "a.txt", "Index.PHP", "a.php.txt", "rest.php", "sub/index.html",
                           "app/index.php", "app/api/v1.php", "empty/.keep", "管理/設定.php"})
    dir.write(std::string("root/") + file, "x");
  const std::string root = (dir.path() / "root").string() + "/";
  using Kind = UrlTarget::Kind;
  struct Case {
    std::string document;
    Kind kind;
    std::string file;  // below the root, as the log shows it
    std::string scriptName;
    std::string pathInfo;
  };
  const Case cases[] = {
      {"/", Kind::Page, "/index.php", "/index.php", ""},
      {"/index.php", Kind::Page, "/index.php", "/index.php", ""},
      {"/a.txt", Kind::File, "/a.txt", "", ""},
      {"/Index.PHP", Kind::Page, "/Index.PHP", "/Index.PHP", ""},
      {"/a.php.txt", Kind::Page, "/a.php.txt", "/a.php.txt", ""},
      {"/sub", Kind::FolderRedirect, "", "", ""},
      {"/sub/", Kind::File, "sub/index.html", "", ""},
      {"/app/", Kind::Page, "app/index.php", "/app/index.php", ""},
      {"/empty/", Kind::Missing, "", "", ""},
      {"/index.php/Main_Page", Kind::Page, "/index.php", "/index.php", "/Main_Page"},
      {"/rest.php/v1/page/Main_Page", Kind::Page, "/rest.php", "/rest.php", "/v1/page/Main_Page"},
      {"/app/api/v1.php/users/7/", Kind::Page, "app/api/v1.php", "/app/api/v1.php", "/users/7/"},
      {"/2026/12/hello-world", Kind::Page, "/index.php", "/index.php", "/2026/12/hello-world"},
      {"/app/posts/7", Kind::Page, "app/index.php", "/app/index.php", "/posts/7"},
      {"/sub/nothing", Kind::Page, "/index.php", "/index.php", "/sub/nothing"},
      {"/missing.php", Kind::Missing, "/missing.php", "", ""},
      {"/style.css", Kind::Missing, "/style.css", "", ""},
      {"/a.txt/more", Kind::Missing, "", "", ""},
      {"/管理/設定.php", Kind::Page, "管理/設定.php", "/管理/設定.php", ""},
  };
  for (const auto& c : cases) {
    const UrlTarget target = resolveUrl(c.document, root);
    EXPECT_EQ(target.kind, c.kind) << c.document;
    if (!c.file.empty()) {
      EXPECT_EQ(target.filePath, root + c.file) << c.document;
    }
    EXPECT_EQ(target.scriptName, c.scriptName) << c.document;
    EXPECT_EQ(target.pathInfo, c.pathInfo) << c.document;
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
      // The first byte is dropped whatever it is: what follows must not climb either.
      {",..", true},                {"x../a", true},
  };
  for (const auto& [document, climbs] : cases) EXPECT_EQ(climbsOutOfRoot(document), climbs) << document;
}

TEST(PathMapping, MakesARelativeRootAbsoluteBelowTheWorkingFolder) {
  test::TempDir dir;
  const test::WorkingDirectory inside(dir.path());
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absoluteFolder("site/"), cwd + "/site/");
  EXPECT_EQ(absoluteFolder("/srv/site/"), "/srv/site/");
  EXPECT_EQ(absoluteFolder(""), "");
}

}  // namespace
}  // namespace pagewick::site
