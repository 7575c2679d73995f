// Edits below a folder, counted as the kernel reports them, folders made later included.
#include "platform/tree_watch.h"

#include <gtest/gtest.h>

#include <chrono>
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

// What changed is told by path, the latest change of each once; a folder, or a link to one,
// made, moved or pointed elsewhere is told as a folder, and what lies below a link made later
// is followed too.
TEST(TreeWatch, TellsWhatChangedSinceAGivenChange) {
  test::TempDir dir;
  dir.write("root/page.php", "<?php");
  dir.write("v1/index.php", "<?php");
  dir.write("v2/index.php", "<?php");
  const fs::path root = dir.path() / "root";
  TreeWatch watch(root);
  ASSERT_TRUE(watch.active());
  const std::uint64_t start = watch.changes();
  EXPECT_EQ(watch.changesSince(start), std::vector<TreeWatch::Change>{});

  dir.write("root/page.php", "<?php echo 1;");
  dir.write("root/data.db", "a");
  dir.write("root/data.db", "b");
  const auto files = watch.changesSince(start);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, root / "page.php");
  EXPECT_EQ((*files)[1].path, root / "data.db");
  EXPECT_FALSE((*files)[0].folder || (*files)[1].folder);
  const std::uint64_t afterFiles = watch.changes();
  EXPECT_EQ(watch.changesSince(afterFiles)->size(), 0u);

  fs::create_directory_symlink(dir.path() / "v1", root / "current");
  auto linked = watch.changesSince(afterFiles);
  ASSERT_TRUE(linked && linked->size() == 1);
  EXPECT_EQ(linked->front().path, root / "current");
  EXPECT_TRUE(linked->front().folder);
  EXPECT_TRUE(watch.foldersChangedWithin(std::chrono::minutes(1)));
  // Below the link: followed.
  const std::uint64_t afterLink = watch.changes();
  dir.write("v1/index.php", "<?php echo 1;");
  ASSERT_TRUE(watch.changesSince(afterLink) && !watch.changesSince(afterLink)->empty());

  fs::create_directory_symlink(dir.path() / "v2", root / "next");
  fs::rename(root / "next", root / "current");
  const auto repointed = watch.changesSince(watch.changes() - 1);
  ASSERT_TRUE(repointed && repointed->size() == 1);
  EXPECT_EQ(repointed->front().path, root / "current");
  EXPECT_TRUE(repointed->front().folder);

  // A folder made and at once renamed (a release moved into place) is still followed.
  fs::create_directories(root / "staging/deep");
  fs::rename(root / "staging", root / "live");
  EXPECT_TRUE(watch.active());
  const std::uint64_t afterMove = watch.changes();
  dir.write("root/live/deep/page.php", "<?php");
  EXPECT_GT(watch.changes(), afterMove);
}

// Only so many changes are kept with their paths: asking from before them says they are not
// all known.
TEST(TreeWatch, ChangesNoLongerKeptAreNotTold) {
  test::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  TreeWatch watch(root);
  const std::uint64_t start = watch.changes();
  for (std::size_t i = 0; i <= TreeWatch::kKeptChanges; ++i) dir.write("root/f" + std::to_string(i), "x");
  EXPECT_FALSE(watch.changesSince(start));
  EXPECT_TRUE(watch.changesSince(watch.changes() - 1));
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
