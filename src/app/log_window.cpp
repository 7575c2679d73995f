#include "app/log_window.h"

#include <QAction>
#include <memory>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "app/error_box.h"
#include "app/qt_text.h"

// The icon lives in a static library; this keeps its resource linked in.
static void initResources() { Q_INIT_RESOURCE(pagewick); }

namespace pagewick::app {

QFont programFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPixelSize(12);
  return font;
}

// Object names are fixed: tests and tools find widgets by them.
LogWindow::LogWindow(QWidget* parent) : QWidget(parent) {
  initResources();
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Pagewick"));
  setFont(programFont());
  setGeometry(211, 107, 350, 283);

  createLogView();
  createButtonPanel();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(logView_);
  layout->addWidget(buttonPanel_);
  setTabOrder(closeButton_, clearButton_);
  setTabOrder(clearButton_, logView_);

  createTrayMenu();
  createTrayIcon();
  createWindowMenu();
  log_ = std::make_shared<UiThreadLog>(*logView_);
  layOutWhileHidden();
  log_->refresh();
}

LogWindow::~LogWindow() {
  // Request threads that still use the log must not reach the view now.
  log_->close();
}

void LogWindow::createLogView() {
  logView_ = new QPlainTextEdit(this);
  logView_->setObjectName(QStringLiteral("Memo1"));
  logView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  logView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  logView_->setPlainText(QStringLiteral("Memo1"));
}

void LogWindow::createButtonPanel() {
  buttonPanel_ = new QWidget(this);
  buttonPanel_->setObjectName(QStringLiteral("Panel"));
  buttonPanel_->setFixedHeight(29);
  closeButton_ = new QPushButton(QStringLiteral("閉じる"), buttonPanel_);
  closeButton_->setObjectName(QStringLiteral("B_Close"));
  closeButton_->setGeometry(184, 3, 75, 25);
  clearButton_ = new QPushButton(QStringLiteral("クリア"), buttonPanel_);
  clearButton_->setObjectName(QStringLiteral("Clear"));
  clearButton_->setGeometry(96, 3, 75, 25);
  connect(closeButton_, &QPushButton::clicked, this, &LogWindow::hideLog);
}

void LogWindow::createTrayMenu() {
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName(QStringLiteral("PopupMenu"));
  trayMenu_->addAction(QStringLiteral("表示"), this, &LogWindow::showLog);
  trayMenu_->addAction(QStringLiteral("非表示"), this, &LogWindow::hideLog);
  trayMenu_->addAction(QStringLiteral("設定"), this, &LogWindow::openSettings);
  trayMenu_->addSeparator();
  trayMenu_->addAction(QStringLiteral("終了"), this, &LogWindow::exitProgram);
}

void LogWindow::createTrayIcon() {
  trayIcon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/pagewick.png")), this);
  trayIcon_->setToolTip(QStringLiteral("Pagewick"));
  // Qt opens the context menu on the right button; other clicks do nothing.
  trayIcon_->setContextMenu(trayMenu_);
}

// The same "設定" and "終了" as the tray menu's, where the window is: on GNOME there is no
// icon to right-click, while a taken port tells the user to change it in 設定. "表示" and
// "非表示" are left out: the window is shown already.
void LogWindow::createWindowMenu() {
  windowMenu_ = new QMenu(this);
  windowMenu_->setObjectName(QStringLiteral("WindowMenu"));
  windowMenu_->addAction(QStringLiteral("設定"), this, &LogWindow::openSettings);
  windowMenu_->addSeparator();
  windowMenu_->addAction(QStringLiteral("終了"), this, &LogWindow::exitProgram);
  const auto showAt = [this](QWidget* where, const QPoint& at) {
    // Over the log, its own items (copy, select all) come first.
    std::unique_ptr<QMenu> menu(where == logView_ ? logView_->createStandardContextMenu() : nullptr);
    QMenu* shown = windowMenu_;
    if (menu) {
      menu->addSeparator();
      menu->addActions(windowMenu_->actions());
      shown = menu.get();
    }
    shown->exec(where->mapToGlobal(at));
  };
  for (QWidget* where : {static_cast<QWidget*>(logView_), buttonPanel_}) {
    where->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(where, &QWidget::customContextMenuRequested, this, [where, showAt](const QPoint& at) { showAt(where, at); });
  }
}

QMenu* LogWindow::windowMenu() { return windowMenu_; }

// Lays the hidden window out now, so that the log counts its lines at the window's width
// before it was ever shown.
void LogWindow::layOutWhileHidden() {
  setAttribute(Qt::WA_DontShowOnScreen, true);
  show();
  hide();
  setAttribute(Qt::WA_DontShowOnScreen, false);
}

void LogWindow::addTrayIcon() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayIcon_->show();
  } else {
    showLog();
    watchForNotificationArea();
  }
}

void LogWindow::watchForNotificationArea() {
  if (trayWatch_ != nullptr) return;
  trayWatch_ = new QTimer(this);
  connect(trayWatch_, &QTimer::timeout, this, [this] {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    // The window stays as it is: the user may have it open, and now the icon can bring it
    // back once it is hidden.
    trayIcon_->show();
    trayWatch_->stop();
  });
  trayWatch_->start(1000);
}

void LogWindow::notify(const std::vector<std::string>& problems) {
  if (problems.empty()) return;
  QStringList lines;
  for (const auto& problem : problems) lines << utf8ToQString(problem);
  if (QSystemTrayIcon::isSystemTrayAvailable() && trayIcon_->isVisible()) {
    trayIcon_->showMessage(QStringLiteral("Pagewick"), lines.join(QLatin1Char('\n')), QSystemTrayIcon::Warning, 30000);
  } else {
    for (const auto& line : lines) logView_->appendPlainText(line);
  }
}

void LogWindow::showLog() {
  showNormal();
  raise();
  activateWindow();
}

void LogWindow::hideLog() {
  // Without a notification area there is no icon to bring a hidden window back or to end the
  // program (GNOME has none unless an extension adds one): the window goes to the task bar.
  if (QSystemTrayIcon::isSystemTrayAvailable() && trayIcon_->isVisible()) {
    hide();
  } else {
    showMinimized();
  }
}

void LogWindow::clearLog() { logView_->clear(); }

void LogWindow::openSettings() {
  reportingErrors([this] {
    if (openSettings_) openSettings_();
  });
}

void LogWindow::exitProgram() { close(); }

void LogWindow::closeEvent(QCloseEvent* event) {
  trayIcon_->hide();
  event->accept();
  QCoreApplication::quit();
}

}  // namespace pagewick::app
