// Edits below a folder, counted as the kernel reports them, folders made later included.
#include "platform/tree_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pagewick::platform {
namespace {

namespace fs = std::filesystem;

TEST(TreeWatch, CountsEveryEditBelowTheFolderAtTheNextAsking) {
  test::TempDir dir;
  dir.write("root/page.php", "<?php echo 1;");
  dir.write("root/lib/part.php", "<?php");
  const fs::path root = dir.path() / "root";
  TreeWatch watch(root);
  ASSERT_TRUE(watch.active());
  std::uint64_t count = watch.changes();
  EXPECT_EQ(watch.changes(), count);  // nothing changed

  struct Edit {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Edit> edits = {
      {"a page rewritten", [&] { dir.write("root/page.php", "<?php echo 2;"); }},
      {"a file in a folder below", [&] { dir.write("root/lib/part.php", "<?php // 2"); }},
      {"a folder made after the watch began", [&] { fs::create_directories(root / "new/deeper"); }},
      {"a file in that folder", [&] { dir.write("root/new/deeper/late.php", "<?php"); }},
      {"a time set back", [&] { fs::last_write_time(root / "page.php", fs::file_time_type::clock::now() - std::chrono::hours(1)); }},
      {"a rename", [&] { fs::rename(root / "lib/part.php", root / "lib/renamed.php"); }},
      {"a removal", [&] { fs::remove(root / "lib/renamed.php"); }},
  };
  for (const auto& edit : edits) {
    edit.make();
    const std::uint64_t now = watch.changes();
    EXPECT_GT(now, count) << edit.name;
    count = now;
    EXPECT_EQ(watch.changes(), count) << edit.name << ": counted once";
  }
  // Outside the folder is not its business.
  dir.write("elsewhere.php", "<?php");
  EXPECT_EQ(watch.changes(), count);
}

TEST(TreeWatch, ATreeThatCannotBeWatchedWholeIsInactive) {
  test::TempDir dir;
  EXPECT_FALSE(TreeWatch(dir.path() / "missing").active());
  for (int i = 0; i < 5; ++i) fs::create_directories(dir.path() / "wide" / std::to_string(i));
  EXPECT_FALSE(TreeWatch(dir.path() / "wide", 3).active());
  EXPECT_TRUE(TreeWatch(dir.path() / "wide", 6).active());
}

}  // namespace
}  // namespace pagewick::platform
