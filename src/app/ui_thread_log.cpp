#include "app/ui_thread_log.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QMetaObject>
#include <QThread>

#include "app/qt_text.h"
#include "text/display_line.h"


namespace pagewick::app {

UiThreadLog::UiThreadLog(QPlainTextEdit& memo) : memo_(memo), uiThread_(memo.thread()) {}

UiThreadLog::~UiThreadLog() { close(); }

bool UiThreadLog::onUiThread() const { return QThread::currentThread() == uiThread_; }

void UiThreadLog::queue(Change change) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queued_.push_back(std::move(change));
    if (!onUiThread() && !batchPosted_) {
      batchPosted_ = true;
      // Posted under the lock: close() takes it too, so the memo is still there. A memo
      // that goes meanwhile takes the posted call with it.
      QMetaObject::invokeMethod(
          &memo_, [self = shared_from_this()] { self->refresh(); }, Qt::QueuedConnection);
    }
  }
  if (onUiThread()) refresh();
}

void UiThreadLog::refresh() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    changes.swap(queued_);
    batchPosted_ = false;
  }
  for (const auto& change : changes) {
    if (change.clear) {
      memo_.clear();
    } else {
      appendLine(memo_, change.line);
    }
  }
  const int lines = countDisplayedLines(memo_);
  std::lock_guard lock(mutex_);
  shownLines_ = lines;
}

void UiThreadLog::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queued_.clear();
}

int UiThreadLog::lineCount() {
  if (onUiThread()) refresh();
  std::lock_guard lock(mutex_);
  if (closed_) return 0;
  // What is queued counts from the last clear among it, a line each.
  int lines = shownLines_;
  for (const auto& change : queued_) lines = change.clear ? 0 : lines + 1;
  return lines;
}

void UiThreadLog::clear() { queue(Change{true, {}}); }

void UiThreadLog::append(const std::string& line) {
  // One line whatever it holds, cut at a bound so that laying it out stays cheap; bytes that
  // are no UTF-8 (a file name in another encoding) show as U+FFFD.
  queue(Change{false, utf8ToQString(text::displayLine(line))});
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
