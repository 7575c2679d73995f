#pragma once
// A copy of the test site in a temporary folder, served on a free port by the real server,
// with the real php-cgi and dispatcher behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "site/site.h"
#include "support/callback_diagnostics.h"
#include "support/eventually.h"
#include "support/raw_client.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace pagewick::site {

namespace fs = std::filesystem;

inline std::string buildDir() { return PAGEWICK_BUILD_DIR; }
inline std::string sourceDir() { return PAGEWICK_SOURCE_DIR; }

class PressableEscapeKey final : public platform::EscapeKey {
 public:
  bool isDown() override { return down; }
  std::atomic<bool> down{false};
};

// Waits, within a bound far above what it takes, for a file a page writes.
inline std::string eventuallyRead(const std::string& path) {
  test::eventually([&] { return fs::exists(path); });
  return test::readFile(path);
}

// A copy of the test site in a temporary folder, served on a free port, with a pool of
// php-cgi workers behind it.
class PhpSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(sourceDir() + "/tests/site/pages", dir_.path() / "root", fs::copy_options::recursive);
    dir_.write("outside.php", "<?php touch(__DIR__ . '/outside-ran'); echo 'outside';");
    docRoot_ = (dir_.path() / "root").string() + "/";
    start(buildDir() + "/php/php-cgi");
  }
  void TearDown() override {
    if (site_) site_->stop();
  }

  // `configure`, when given, changes the configuration last (the pool's sizes and bounds).
  void start(const std::string& phpProgram, int requestsPerChild = 10000,
             const std::function<void(Site::Config&)>& configure = {}) {
    site_.reset();
    Site::Config config;
    config.phpCommand = "\"" + phpProgram + "\"";
    config.phpProgram = phpProgram;
    config.documentRoot = docRoot_;
    config.dispatcher = buildDir() + "/call.php";
    config.pool.childrenPerManager = 2;
    config.pool.childrenWhenGrowing = 2;
    config.pool.requestsPerChild = requestsPerChild;
    if (configure) configure(config);
    site_ = std::make_unique<Site>(config, log_, escape_,
                                   std::make_shared<test::CallbackDiagnostics>(
                                       [this](std::string_view line) { notices_.append(std::string(line)); }));
    site_->start(0);
  }

  std::string get(const std::string& target, const std::string& method = "GET", const std::string& body = "",
                  const std::string& headers = "") {
    std::string wire = method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers;
    if (!body.empty()) wire += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return test::exchange(site_->port(), wire + "\r\n" + body);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(site_->port()); }

  // The log lines that are not command lines: what PHP wrote on its error output.
  std::vector<std::string> errorLines() {
    std::vector<std::string> lines;
    for (const auto& entry : log_->entries()) {
      if (entry.find("_GX_filepath=") == std::string::npos) lines.push_back(entry);
    }
    return lines;
  }

  // What a page logs once its answer has gone reaches the log ("after the answer"), and the
  // line that ended an answer never does.
  void expectLoggedAfterTheAnswer() {
    EXPECT_TRUE(test::eventually([&] {
      for (const auto& line : errorLines())
        if (line.find("after the answer") != std::string::npos) return true;
      return false;
    }));
    for (const auto& line : errorLines()) EXPECT_EQ(line.find("pagewick"), std::string::npos) << line;
  }

  test::TempDir dir_;
  std::string docRoot_;
  std::shared_ptr<test::RecordingLog> log_ = std::make_shared<test::RecordingLog>();
  test::RecordingLog notices_;  // Pagewick's own, apart from the log
  std::shared_ptr<PressableEscapeKey> escape_ = std::make_shared<PressableEscapeKey>();
  std::unique_ptr<Site> site_;
};

inline std::string headerOf(const std::string& answer, const std::string& name) {
  const std::string head = test::headOf(answer);
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

inline std::string statusOf(const std::string& answer) { return answer.substr(9, answer.find("\r\n") - 9); }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace pagewick::site
