#include <QCoreApplication>
#include <dlfcn.h>
#include <malloc.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/desktop_entry.h"
#include "app/error_text.h"
#include "app/exit_leaving_requests.h"
#include "app/quit_on_signal.h"
#include "app/server_startup.h"
#include "app/standard_output_log.h"
#include "platform/executable_folder.h"

namespace {

using namespace pagewick;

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
  // Each request's line goes out in order with the log's, as PHP's built-in server prints it.
  startup.setRequestLines([log](const std::string& line) { log->writeLine(line); });
  try {
    startup.start();
  } catch (const http::ListenError& e) {
    // In a terminal the user may not know which port settings.xml named, nor what holds it.
    app::printError(std::string(e.what()) + " (port " + std::to_string(startup.port()) + ")");
    std::cerr << app::portTakenAdvice(startup.port(), "settings.xml") << std::endl;
    return 1;
  } catch (const std::exception& e) {
    app::printError(e.what());
    return 1;
  }
  for (const auto& problem : startup.problems()) std::cerr << problem << std::endl;
  log->open(startup.servingLine());
  if (!quitOnSignal.requested()) QCoreApplication::exec();
  if (!startup.stop()) {
    log->flush();
    app::exitLeavingRequests(0);
  }
  return 0;
}

// The module stays loaded until the process ends: Qt may still run code of it (its
// plugins' and windows' destructors) while the program exits.
int runOnDesktop(int argc, char** argv) {
  const std::string module = (std::filesystem::path(platform::executableFolder()) / PAGEWICK_DESKTOP_MODULE).string();
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    app::printError(std::string("the desktop program could not be loaded: ") + ::dlerror());
    return 1;
  }
  const auto run = reinterpret_cast<app::RunDesktop>(::dlsym(handle, app::kRunDesktopName));
  if (run == nullptr) {
    app::printError(module + " has no " + app::kRunDesktopName);
    return 1;
  }
  return run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // A request's buffers (a page's output up to its first MiB) are taken from and given back
  // to the heap instead of the system: mapping them anew for every request and trimming them
  // after it faults every page in again, a large part of a small page's cost.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  // Four heaps for the request threads: with glibc's default of eight a core, a burst of
  // threads leaves a dozen heaps behind, each holding its high-water mark even after
  // malloc_trim (measured in docs/architecture.md, performance notes).
  mallopt(M_ARENA_MAX, 4);
  if (hasDisplay()) return runOnDesktop(argc, argv);
  try {
    return runWithoutDisplay(argc, argv);
  } catch (const std::exception& e) {
    // Nothing was served, or serving ended unexpectedly: the user is told why.
    app::printError(e.what());
  }
  return 1;
}
