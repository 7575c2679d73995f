#pragma once
#include <QObject>

#include "platform/unique_fd.h"

class QSocketNotifier;

namespace pagewick::app {

// Ends the event loop in order when SIGINT or SIGTERM arrives, as the exit command does.
// The signal handler only writes a byte to a pipe; the loop reads it and quits.
class QuitOnSignal final : public QObject {
  Q_OBJECT

 public:
  QuitOnSignal();
  ~QuitOnSignal() override;

  // A signal arrived. Checked before the event loop starts, since a signal that arrives
  // while an error box of the start-up is open cannot end a loop that is not running yet.
  bool requested() const noexcept { return requested_; }

 signals:
  void signalled();

 private:
  platform::UniqueFd readEnd_;
  platform::UniqueFd writeEnd_;
  QSocketNotifier* notifier_;
  bool requested_ = false;
};

}  // namespace pagewick::app
