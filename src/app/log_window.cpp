#include "app/log_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "app/error_box.h"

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

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  initResources();
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Pagewick"));
  setFont(programFont());
  setGeometry(211, 107, 350, 283);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setPlainText(QStringLiteral("Memo1"));

  Panel = new QWidget(this);
  Panel->setObjectName(QStringLiteral("Panel"));
  Panel->setFixedHeight(29);
  B_Close = new QPushButton(QStringLiteral("閉じる"), Panel);
  B_Close->setObjectName(QStringLiteral("B_Close"));
  B_Close->setGeometry(184, 3, 75, 25);
  Clear = new QPushButton(QStringLiteral("クリア"), Panel);
  Clear->setObjectName(QStringLiteral("Clear"));
  Clear->setGeometry(96, 3, 75, 25);
  // "クリア" has no action of its own; B_ClearClick exists but nothing calls it.
  connect(B_Close, &QPushButton::clicked, this, &TMainForm::B_CloseClick);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Memo1);
  layout->addWidget(Panel);
  setTabOrder(B_Close, Clear);
  setTabOrder(Clear, Memo1);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  Show_Log = PopupMenu->addAction(QStringLiteral("表示"), this, &TMainForm::Show_LogClick);
  Hide_Log = PopupMenu->addAction(QStringLiteral("非表示"), this, &TMainForm::Hide_LogClick);
  Open_Setting = PopupMenu->addAction(QStringLiteral("設定"), this, &TMainForm::Open_SettingClick);
  PopupMenu->addSeparator();
  Exit = PopupMenu->addAction(QStringLiteral("終了"), this, &TMainForm::ExitClick);

  trayIcon_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/pagewick.png")), this);
  trayIcon_->setToolTip(QStringLiteral("Pagewick"));
  // Qt opens the context menu on the right button; other clicks do nothing.
  trayIcon_->setContextMenu(PopupMenu);

  log_ = std::make_shared<UiThreadLog>(*Memo1);

  // Lay the hidden window out now, so that the log counts its lines at the window's width
  // before it was ever shown.
  setAttribute(Qt::WA_DontShowOnScreen, true);
  show();
  hide();
  setAttribute(Qt::WA_DontShowOnScreen, false);
}

TMainForm::~TMainForm() {
  // Request threads that still ask the log must neither wait nor reach the memo now.
  log_->close();
}

void TMainForm::addTrayIcon() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayIcon_->show();
  } else {
    Show_LogClick();
  }
}

void TMainForm::notify(const std::vector<std::string>& problems) {
  if (problems.empty()) return;
  QStringList lines;
  for (const auto& problem : problems) lines << QString::fromStdString(problem);
  if (QSystemTrayIcon::isSystemTrayAvailable() && trayIcon_->isVisible()) {
    trayIcon_->showMessage(QStringLiteral("Pagewick"), lines.join(QLatin1Char('\n')), QSystemTrayIcon::Warning, 30000);
  } else {
    for (const auto& line : lines) Memo1->appendPlainText(line);
  }
}

void TMainForm::Show_LogClick() {
  show();
  raise();
  activateWindow();
}

void TMainForm::Hide_LogClick() { hide(); }

void TMainForm::B_CloseClick() { hide(); }

void TMainForm::B_ClearClick() { Memo1->clear(); }

void TMainForm::Open_SettingClick() {
  reportingErrors([this] {
    if (openSettings_) openSettings_();
  });
}

void TMainForm::ExitClick() { close(); }

void TMainForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  QCoreApplication::quit();
}

void TMainForm::FormClose() { trayIcon_->hide(); }

}  // namespace pagewick::app
