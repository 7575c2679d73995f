// Edits below the document root reach the very next request however many run at once, and
// cost only the files that changed: workers' opcache is told exactly which files those are.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "site/php_site_fixture.h"

namespace pagewick::site {
namespace {

using namespace std::chrono_literals;

class PhpEditsTest : public PhpSiteTest {
 protected:
  // A file whose time lies in the past, as after a checkout or a restore: opcache keeps it
  // compiled, and an edit that leaves its time as it was must show all the same.
  fs::path writeOld(const std::string& name, const std::string& code) {
    const fs::path file = dir_.write("root/" + name, code);
    fs::last_write_time(file, kOld);
    return file;
  }
  const fs::file_time_type kOld = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);

  // Answers to `count` requests for `target` sent at once.
  std::vector<std::string> atOnce(const std::string& target, int count) {
    std::vector<std::string> answers(count);
    std::vector<std::jthread> clients;
    for (int i = 0; i < count; ++i) clients.emplace_back([&, i] { answers[i] = test::bodyOf(get(target)); });
    clients.clear();
    return answers;
  }
};

// An editor saves by writing a new file and renaming it over the page; the requests sent at
// once right after, on every child, all run the new page. Eight of ten once ran the old one.
TEST_F(PhpEditsTest, EveryRequestThatStartsAfterAnEditRunsIt) {
  start(buildDir() + "/php/php-cgi", 10000, [](Site::Config& config) { config.pool.childrenPerManager = 4; });
  writeOld("saved.php", "<?php echo 'version 0';");
  for (const auto& answer : atOnce("/saved.php", 8)) ASSERT_EQ(answer, "version 0");
  for (int round = 1; round <= 10; ++round) {
    const fs::path saved = writeOld("saved.php.new", "<?php echo 'version " + std::to_string(round) + "';");
    fs::rename(saved, docRoot_ + "saved.php");
    for (const auto& answer : atOnce("/saved.php", 8)) EXPECT_EQ(answer, "version " + std::to_string(round));
  }
}

// A release switched by a link: a link to a folder made after the start, then pointed at
// another folder whose files have the same names and times, runs the new files at once.
TEST_F(PhpEditsTest, AnEditThroughALinkShowsAsAnyOther) {
  writeOld("v1/index.php", "<?php echo 'one';");
  writeOld("v2/index.php", "<?php echo 'two';");
  fs::create_directory_symlink("v1", docRoot_ + "current");
  for (const auto& answer : atOnce("/current/index.php", 6)) EXPECT_EQ(answer, "one");
  fs::create_directory_symlink("v2", docRoot_ + "current.new");
  fs::rename(docRoot_ + "current.new", docRoot_ + "current");
  for (const auto& answer : atOnce("/current/index.php", 6)) EXPECT_EQ(answer, "two");
  // An edit inside the folder now linked shows too.
  writeOld("v2/index.php", "<?php echo 'two, edited';");
  for (const auto& answer : atOnce("/current/index.php", 6)) EXPECT_EQ(answer, "two, edited");
}

// What the dispatcher is told before each page, seen through a dispatcher that writes it down
// (outside the root) and then runs the real one.
class ToldEditsTest : public PhpEditsTest {
 protected:
  void SetUp() override {
    PhpEditsTest::SetUp();
    told_ = dir_.path() / "told.log";
    dir_.write("recording-dispatcher.php",
               "<?php file_put_contents('" + told_.string() +
                   "', ($_SERVER['PAGEWICK_EDITED'] ?? '') . \"\\n--\\n\", FILE_APPEND);"
                   " require '" + buildDir() + "/call.php';");
    writeOld("writer.php", "<?php file_put_contents(__DIR__ . '/data/app.sqlite', microtime(true)); echo 'written';");
    writeOld("other.php", "<?php echo 'other';");
    fs::create_directories(docRoot_ + "data");
  }
  void startRecording(std::size_t maxWatchedFolders = platform::TreeWatch::kMaxFolders) {
    start(buildDir() + "/php/php-cgi", 10000, [&](Site::Config& config) {
      config.dispatcher = (dir_.path() / "recording-dispatcher.php").string();
      config.maxWatchedFolders = maxWatchedFolders;
    });
  }
  // What each request was told since the last call, one entry per request.
  std::vector<std::string> toldSinceLast() {
    std::vector<std::string> entries;
    const std::string all = fs::exists(told_) ? test::readFile(told_.string()) : "";
    fs::remove(told_);
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find("\n--\n", at);
      entries.push_back(all.substr(at, end - at));
      at = end + 4;
    }
    return entries;
  }
  fs::path told_;
};

// A page that writes below the root on every request (a SQLite database, a log) costs the
// next requests that one file, never a look at every cached script.
TEST_F(ToldEditsTest, AFileWrittenBelowTheRootIsAllThatTheNextPagesAreTold) {
  startRecording();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(test::bodyOf(get("/other.php")), "other");
  toldSinceLast();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(test::bodyOf(get("/writer.php")), "written");
  ASSERT_EQ(test::bodyOf(get("/other.php")), "other");
  const std::vector<std::string> told = toldSinceLast();
  ASSERT_EQ(told.size(), 7u);
  EXPECT_EQ(told[0], "");  // nothing had changed
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_EQ(told[i], "F " + docRoot_ + "data/app.sqlite") << i;
  // A folder renamed into place is told as one, all below it dropped.
  writeOld("staging/page.php", "<?php echo 'staged';");
  fs::rename(docRoot_ + "staging", docRoot_ + "live");
  EXPECT_EQ(test::bodyOf(get("/live/page.php")), "staged");
  const std::vector<std::string> afterRename = toldSinceLast();
  ASSERT_EQ(afterRename.size(), 1u);
  EXPECT_TRUE(contains(afterRename[0], "D " + docRoot_ + "live")) << afterRename[0];
}

// A root that grows past what can be watched (an npm install below it) is no longer
// followed: workers look at every file's time themselves, from a new manager on, and no page
// is told to look at every cached script.
TEST_F(ToldEditsTest, ARootGrownPastTheWatchFallsBackToPhpsOwnLook) {
  startRecording(40);
  ASSERT_EQ(test::bodyOf(get("/other.php")), "other");
  const auto before = site_->pool().masterPids();
  for (int i = 0; i < 60; ++i) fs::create_directories(docRoot_ + "node_modules/p" + std::to_string(i));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(test::bodyOf(get("/other.php")), "other");
  EXPECT_NE(site_->pool().masterPids(), before);
  toldSinceLast();
  dir_.write("root/other.php", "<?php echo 'edited';");
  EXPECT_EQ(test::bodyOf(get("/other.php")), "edited");
  for (const auto& entry : toldSinceLast()) EXPECT_EQ(entry, "");
}

}  // namespace
}  // namespace pagewick::site
