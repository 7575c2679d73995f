#pragma once
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

#include "gateway/log.h"

class QPlainTextEdit;
class QThread;

namespace pagewick::app {

// The log as the log window's memo holds it. Request threads never wait for the UI thread:
// what they append or clear is queued and shown in batches, once per turn of the event loop,
// and the line count they read is the one the UI thread last laid out, plus the lines still
// queued. On the UI thread every call is carried out at once. Once closed (the window is
// about to go), calls return at once without touching the memo.
class UiThreadLog final : public gateway::Log, public std::enable_shared_from_this<UiThreadLog> {
 public:
  // Always owned by a shared_ptr: a queued batch keeps the log alive until it has run.
  explicit UiThreadLog(QPlainTextEdit& memo);
  ~UiThreadLog() override;

  int lineCount() override;
  void clear() override;
  void append(const std::string& line) override;

  // UI thread only: shows what is queued and counts the lines as they are laid out now.
  void refresh();
  // UI thread only, before the memo goes. Afterwards no call reaches the memo, and the log
  // may be dropped on any thread.
  void close();

  // The operations themselves, on the UI thread.
  static int countDisplayedLines(QPlainTextEdit& memo);
  static void appendLine(QPlainTextEdit& memo, const QString& line);

 private:
  struct Change {
    bool clear = false;
    QString line;
  };
  bool onUiThread() const;
  void queue(Change change);

  QPlainTextEdit& memo_;  // reached only on the UI thread while not closed
  QThread* const uiThread_;
  std::mutex mutex_;
  bool closed_ = false;
  bool batchPosted_ = false;
  std::vector<Change> queued_;
  int shownLines_ = 0;  // as laid out at the last refresh
};

}  // namespace pagewick::app
