#include <QApplication>
#include <QIcon>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/error_box.h"
#include "app/log_window.h"
#include "app/quit_on_signal.h"
#include "app/server_startup.h"
#include "app/standard_output_log.h"
#include "platform/executable_folder.h"
#include "platform/x11/x11_escape_key.h"
#include "app/settings_dialog.h"

namespace {

using namespace pagewick;

// Requests that outlived the wait for them still run on their threads. They hold what they
// use, but the process's static objects are about to be destroyed under them: end the
// process at once instead of running those destructors.
[[noreturn]] void exitLeavingRequests(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

bool hasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// On a machine without a display (a server, an SSH session) there is no window and no
// icon: the program serves until SIGINT or SIGTERM, and a failed start ends it with 1.
int runWithoutDisplay(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  app::QuitOnSignal quitOnSignal;
  QObject::connect(&quitOnSignal, &app::QuitOnSignal::signalled, &application, &QCoreApplication::quit);

  const auto log = std::make_shared<app::StandardOutputLog>();
  app::ServerStartup startup(log, std::make_shared<platform::NeverPressedEscapeKey>(), platform::executableFolder());
  try {
    startup.start();
  } catch (const http::ListenError& e) {
    // In a terminal the user may not know which port settings.xml named.
    app::showErrorBox(std::string(e.what()) + " (port " + std::to_string(startup.port()) + ")");
    return 1;
  } catch (const std::exception& e) {
    app::showErrorBox(e.what());
    return 1;
  }
  for (const auto& problem : startup.problems()) std::cerr << problem << std::endl;
  log->open(startup.servingLine());
  if (!quitOnSignal.requested()) QCoreApplication::exec();
  if (!startup.stop()) exitLeavingRequests(0);
  return 0;
}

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
  // Pagewick's own notices go to standard error and, on the UI thread, to the tray; the
  // caller never waits for the UI thread.
  // The window is looked up there, when the notice is shown: it may be gone by then.
  app::ServerStartup startup(logWindow->log(), escapeKey, platform::executableFolder(),
                             [&application](std::string_view message) {
                               std::cerr << message << std::endl;
                               QMetaObject::invokeMethod(
                                   &application,
                                   [line = std::string(message)] {
                                     for (QWidget* widget : QApplication::topLevelWidgets())
                                       if (auto* window = qobject_cast<app::LogWindow*>(widget)) window->notify({line});
                                   },
                                   Qt::QueuedConnection);
                             });

  // The main window's creation: settings, port, server, tray icon. A failing step is
  // reported and the rest skipped; the program runs on.
  app::reportingErrors([&] {
    startup.start();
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
  if (!startup.stop()) exitLeavingRequests(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A request's buffers (a page's output up to its first MiB) are taken from and given back
  // to the heap instead of the system: mapping them anew for every request and trimming them
  // after it faulted every page in again, half the cost of a small page.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  // Four heaps for the request threads: with glibc's default of eight a core, a burst of
  // threads left a dozen heaps behind, each holding its high-water mark even after
  // malloc_trim (9 MiB a minute after 64 clients, against 2 MiB with a cap). Throughput at 8 and 64
  // clients measured the same.
  mallopt(M_ARENA_MAX, 4);
  try {
    return hasDisplay() ? runOnDesktop(argc, argv) : runWithoutDisplay(argc, argv);
  } catch (const std::exception& e) {
    // Nothing was served, or serving ended unexpectedly: the user is told why.
    app::showErrorBox(e.what());
  }
  return 1;
}
