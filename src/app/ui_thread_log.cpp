#include "app/ui_thread_log.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>

#include "app/qt_text.h"
#include "text/display_line.h"


namespace pagewick::app {

struct UiThreadLog::Pending {
  std::function<int()> work;
  std::promise<int> result;
  bool finished = false;  // touched on the UI thread only
};

UiThreadLog::UiThreadLog(QPlainTextEdit& memo) : memo_(memo), uiThread_(memo.thread()) {}

UiThreadLog::~UiThreadLog() { close(); }

int UiThreadLog::onUiThread(std::function<int()> work) {
  if (QThread::currentThread() == uiThread_) {
    std::lock_guard lock(mutex_);
    return closed_ ? 0 : work();
  }
  auto pending = std::make_shared<Pending>();
  pending->work = std::move(work);
  auto result = pending->result.get_future();
  std::unique_lock lock(mutex_);
  if (closed_) return 0;
  pending_.push_back(pending);
  // Posted under the lock: close() takes it too, so the memo is still there.
  QMetaObject::invokeMethod(
      &memo_,
      [this, self = shared_from_this(), pending] {
        {
          std::lock_guard guard(mutex_);
          if (pending->finished) return;  // close() already answered it
          pending->finished = true;
          std::erase(pending_, pending);
        }
        int value = 0;
        try {
          value = pending->work();
        } catch (...) {
        }
        pending->result.set_value(value);
      },
      Qt::QueuedConnection);
  lock.unlock();
  return result.get();
}

void UiThreadLog::close() {
  std::vector<std::shared_ptr<Pending>> waiting;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting.swap(pending_);
    for (auto& p : waiting) p->finished = true;
  }
  for (auto& p : waiting) p->result.set_value(0);
}

int UiThreadLog::lineCount() {
  return onUiThread([this] { return countDisplayedLines(memo_); });
}

void UiThreadLog::clear() {
  onUiThread([this] {
    memo_.clear();
    return 0;
  });
}

void UiThreadLog::append(const std::string& line) {
  // One line whatever it holds, cut at a bound so that laying it out stays cheap; bytes that
  // are no UTF-8 (a file name in another encoding) show as U+FFFD.
  QString shown = utf8ToQString(text::displayLine(line));
  onUiThread([this, shown = std::move(shown)] {
    appendLine(memo_, shown);
    return 0;
  });
}

int UiThreadLog::countDisplayedLines(QPlainTextEdit& memo) {
  QTextDocument* document = memo.document();
  QAbstractTextDocumentLayout* layout = document->documentLayout();
  const QTextBlock last = document->lastBlock();
  int lines = 0;
  for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
    // An empty last line, the one after a final line break, is not a line of the log.
    if (block == last && block.length() <= 1 && block != document->firstBlock()) break;
    if (block == last && document->isEmpty()) break;
    layout->blockBoundingRect(block);  // lays the block out at the memo's current width
    lines += std::max(1, block.layout()->lineCount());
  }
  return lines;
}

void UiThreadLog::appendLine(QPlainTextEdit& memo, const QString& line) {
  QTextDocument* document = memo.document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  if (document->isEmpty()) {
    cursor.insertText(line);
  } else if (document->lastBlock().length() <= 1) {
    cursor.insertText(line + QLatin1Char('\n'));
  } else {
    cursor.insertText(QLatin1Char('\n') + line);
  }
}

}  // namespace pagewick::app
