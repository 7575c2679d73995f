#include <QApplication>
#include <QIcon>
#include <exception>
#include <iostream>
#include <memory>

#include "app/desktop_diagnostics.h"
#include "app/desktop_entry.h"
#include "app/error_box.h"
#include "app/exit_leaving_requests.h"
#include "app/log_window.h"
#include "app/quit_on_signal.h"
#include "app/server_startup.h"
#include "app/settings_dialog.h"
#include "app/standard_output_log.h"
#include "app/startup_checks.h"
#include "http/listening_socket.h"
#include "platform/executable_folder.h"
#include "platform/x11/x11_escape_key.h"

namespace {

using namespace pagewick;

int runOnDesktop(int argc, char** argv) {
  QApplication application(argc, argv);
  // The program lives in the notification area; hiding its last window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/pagewick.png")));
  app::QuitOnSignal quitOnSignal;
  QObject::connect(&quitOnSignal, &app::QuitOnSignal::signalled, &application, [] {
    // An open error box runs a loop of its own; it closes first.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    QCoreApplication::quit();
  });

  auto logWindow = std::make_unique<app::LogWindow>();
  std::shared_ptr<platform::EscapeKey> escapeKey = platform::X11EscapeKey::open();
  if (!escapeKey) escapeKey = std::make_shared<platform::NeverPressedEscapeKey>();
  app::ServerStartup startup(logWindow->log(), escapeKey, platform::executableFolder(),
                             std::make_shared<app::DesktopDiagnostics>(application));
  // The window keeps the log as it always was; each request's line goes to the terminal the
  // program was started from, if any, as without a display.
  auto requestLines = std::make_shared<app::StandardOutputLog>();
  startup.setRequestLines([requestLines](const std::string& line) { requestLines->writeLine(line); });

  // The main window's creation: settings, port, server, tray icon. A failing step is
  // reported and the rest skipped; the program runs on.
  app::reportingErrors([&] {
    try {
      startup.start();
    } catch (const http::ListenError&) {
      // The error box keeps its text; the terminal it was started from learns more.
      std::cerr << app::portTakenAdvice(startup.port(), "the settings dialog (設定)") << std::endl;
      throw;
    }
    requestLines->open(startup.servingLine());
    logWindow->addTrayIcon();
    logWindow->notify(startup.problems());
  });

  auto settingsDialog = std::make_unique<app::SettingsDialog>();
  logWindow->setSettingsOpener([form = settingsDialog.get()] { form->showOrRaise(); });

  if (!quitOnSignal.requested()) QApplication::exec();

  // The windows go first, the settings dialog before the main window; then the server
  // stops, waiting at most 5000 ms for requests still running.
  settingsDialog.reset();
  logWindow.reset();
  if (!startup.stop()) app::exitLeavingRequests(0);
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pagewick_run_desktop(int argc, char** argv) {
  try {
    return runOnDesktop(argc, argv);
  } catch (const std::exception& e) {
    // Nothing was served, or serving ended unexpectedly: the user is told why.
    app::showErrorBox(e.what());
  }
  return 1;
}
