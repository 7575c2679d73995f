#pragma once
#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "request/log.h"

class QPlainTextEdit;
class QThread;

namespace pagewick::app {

// The log as the log window's memo holds it. Request threads call in from anywhere; every
// call is carried out on the UI thread while the caller waits. Once closed (the window is
// about to go), calls return at once without touching the memo.
class UiThreadLog final : public request::Log, public std::enable_shared_from_this<UiThreadLog> {
 public:
  // Always owned by a shared_ptr: a queued call keeps the log alive until it has run.
  explicit UiThreadLog(QPlainTextEdit& memo);
  ~UiThreadLog() override;

  int lineCount() override;
  void clear() override;
  void append(const std::string& line) override;

  // UI thread only, before the memo goes. Releases every waiting caller; afterwards no call
  // reaches the memo, and the log may be dropped on any thread.
  void close();

  // The operations themselves, on the UI thread.
  static int countDisplayedLines(QPlainTextEdit& memo);
  static void appendLine(QPlainTextEdit& memo, const QString& line);

 private:
  struct Pending;
  int onUiThread(std::function<int()> work);

  QPlainTextEdit& memo_;  // reached only while not closed
  QThread* const uiThread_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Pending>> pending_;
};

}  // namespace pagewick::app
