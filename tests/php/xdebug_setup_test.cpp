#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "php/xdebug_setup.h"
#include "support/temp_dir.h"

namespace pagewick::php {
namespace {

namespace fs = std::filesystem;

TEST(XdebugSetup, KnowsTheLineThatLoadsXdebug) {
  test::TempDir dir;
  const std::vector<std::pair<std::string, bool>> cases{
      {"zend_extension=xdebug.so\n", true},
      {"; priority=20\nzend_extension = \"/usr/lib/php/20220829/xdebug.so\" ; the debugger\n", true},
      {"ZEND_EXTENSION=xdebug\n", true},
      {";zend_extension=xdebug.so\n", false},
      {"zend_extension=opcache.so\nxdebug.mode=debug\n", false},
      {"extension=xdebug_helper.so\n", false},
      {"zend_extension=\"/opt/my php/xdebug.so\"\r\n", true},
      {"zend_extension=xdebug.so\r\n", true},
  };
  for (const auto& [text, loads] : cases) EXPECT_EQ(loadsXdebug(dir.write("x.ini", text)), loads) << text;
}

// The mirror holds every .ini file of each scan folder but Xdebug's, in folders of their own,
// so PHP reads the rest in the same order.
TEST(XdebugSetup, MirrorsTheScanFoldersWithoutXdebugsFile) {
  test::TempDir dir;
  dir.write("a/10-opcache.ini", "zend_extension=opcache.so\n");
  dir.write("a/20-xdebug.ini", "zend_extension=xdebug.so\n");
  dir.write("a/30-mysqli.ini", "extension=mysqli.so\n");
  dir.write("a/README", "not read\n");
  dir.write("b/99-local.ini", "memory_limit=1G\n");
  const fs::path mirror = dir.path() / "mirror";
  dir.write("mirror/stale.ini", "from before\n");

  const std::string folders = (dir.path() / "a").string() + ":" + (dir.path() / "b").string();
  EXPECT_EQ(scanFoldersWithoutXdebug(folders, mirror), (mirror / "0").string() + ":" + (mirror / "1").string());
  std::vector<std::string> seen;
  for (const auto& folder : {mirror / "0", mirror / "1"})
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_TRUE(fs::is_symlink(entry.path()));
      seen.push_back(folder.filename().string() + "/" + entry.path().filename().string());
    }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0/10-opcache.ini", "0/30-mysqli.ini", "1/99-local.ini"}));
  EXPECT_FALSE(fs::exists(mirror / "stale.ini"));
  // PHP's own folder, named by an empty entry, cannot be mirrored.
  EXPECT_THROW(scanFoldersWithoutXdebug(":" + (dir.path() / "b").string(), mirror), std::invalid_argument);
}

// Xdebug can be had where it is loaded or its module is there, and a debug worker loads it
// only where the configuration does not.
TEST(XdebugSetup, KnowsWhenXdebugCanBeHadAndLoadsItOnlyWhereTheConfigurationDoesNot) {
  const std::vector<std::string> tail{"-d", "xdebug.mode=debug", "-d", "xdebug.start_with_request=trigger"};
  EXPECT_EQ(debugArguments({true, "/etc/php/conf.d", "/ext"}), tail);
  std::vector<std::string> loading{"-d", "zend_extension=/ext/xdebug.so"};
  loading.insert(loading.end(), tail.begin(), tail.end());
  EXPECT_EQ(debugArguments({false, "/etc/php/conf.d", "/ext"}), loading);

  test::TempDir dir;
  EXPECT_FALSE((XdebugFacts{false, "", dir.path().string()}).available());
  dir.write("xdebug.so", "");
  EXPECT_TRUE((XdebugFacts{false, "", dir.path().string()}).available());
  EXPECT_TRUE((XdebugFacts{true, "", ""}).available());
}

}  // namespace
}  // namespace pagewick::php
