#pragma once
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/ui_thread_log.h"

class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QAction;

namespace pagewick::app {

// The log window, which is at the same time the program's main window: hidden at start,
// shown and hidden from the tray menu. Closing it by its title bar ends the program.
class TMainForm final : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  const std::shared_ptr<UiThreadLog>& log() noexcept { return log_; }
  QPlainTextEdit& memo() noexcept { return *Memo1; }
  QMenu& popupMenu() noexcept { return *PopupMenu; }
  QSystemTrayIcon& trayIcon() noexcept { return *trayIcon_; }

  // Adds the tray icon. Without a notification area to hold it, shows the log window
  // instead, so that the program can still be seen and ended.
  void addTrayIcon();
  // Tells the user of problems with a notification from the tray icon, one line each;
  // without a notification area, in the log.
  void notify(const std::vector<std::string>& problems);
  // What "設定" opens; set once the settings dialog exists.
  void setSettingsOpener(std::function<void()> open) { openSettings_ = std::move(open); }

 public slots:
  void Show_LogClick();
  void Hide_LogClick();
  void Open_SettingClick();
  void ExitClick();
  void B_CloseClick();
  void B_ClearClick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormClose();

  QWidget* Panel;
  QPushButton* B_Close;
  QPushButton* Clear;
  QPlainTextEdit* Memo1;
  QMenu* PopupMenu;
  QAction* Show_Log;
  QAction* Hide_Log;
  QAction* Open_Setting;
  QAction* Exit;
  QSystemTrayIcon* trayIcon_;
  std::shared_ptr<UiThreadLog> log_;
  std::function<void()> openSettings_;
};

// The font the program's windows use: a proportional Japanese gothic, 12 pixels high.
QFont programFont();

}  // namespace pagewick::app
