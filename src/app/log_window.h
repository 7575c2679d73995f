#pragma once
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui_thread_log.h"

class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QAction;
class QTimer;

namespace pagewick::app {

// The log window, which is at the same time the program's main window: hidden at start,
// shown and hidden from the tray menu. Closing it by its title bar ends the program.
// Without a notification area it is shown at start, "閉じる" minimizes it instead of hiding
// it, so that it stays reachable, and its right-click menu carries the tray menu's "設定"
// and "終了"; the icon appears as soon as a notification area does (one that starts after
// the program, as at login).
class LogWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit LogWindow(QWidget* parent = nullptr);
  ~LogWindow() override;

  const std::shared_ptr<UiThreadLog>& log() noexcept { return log_; }
  QPlainTextEdit& logView() noexcept { return *logView_; }
  QMenu& trayMenu() noexcept { return *trayMenu_; }
  QSystemTrayIcon& trayIcon() noexcept { return *trayIcon_; }
  // The window's own right-click menu: the log's edit items, then "設定" and "終了".
  QMenu* windowMenu();

  // Adds the tray icon. Without a notification area to hold it, shows the log window
  // instead, so that the program can still be seen and ended, and adds the icon once a
  // notification area appears.
  void addTrayIcon();
  // Tells the user of problems with a notification from the tray icon, one line each;
  // without a notification area, in the log.
  void notify(const std::vector<std::string>& problems);
  // What "設定" opens; set once the settings dialog exists.
  void setSettingsOpener(std::function<void()> open) { openSettings_ = std::move(open); }

 public slots:
  void showLog();
  void hideLog();
  void openSettings();
  void exitProgram();
  // Empties the log. The "クリア" button is not connected to it: the log empties itself
  // before a request once it holds more than 20 lines.
  void clearLog();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void createLogView();
  void createButtonPanel();
  void createTrayMenu();
  void createTrayIcon();
  void createWindowMenu();
  // Looks for a notification area now and then until one holds the icon.
  void watchForNotificationArea();
  void layOutWhileHidden();

  QPlainTextEdit* logView_ = nullptr;
  QWidget* buttonPanel_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  QTimer* trayWatch_ = nullptr;
  std::shared_ptr<UiThreadLog> log_;
  std::function<void()> openSettings_;
};

// The font the program's windows use: a proportional Japanese gothic, 12 pixels high.
QFont programFont();

}  // namespace pagewick::app
