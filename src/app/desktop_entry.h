#pragma once
// The desktop program (tray icon, log window, settings dialog) lives in a module of its own,
// loaded from the program's folder only when there is a display: without one, none of Qt's
// GUI libraries is mapped. The module's file name comes from the build.

// Runs the desktop program to its end and gives the process's exit status. Errors do not
// escape it: they are shown, and the status says so. Defined in the module; the program
// looks it up by name, as the type below.
extern "C" int pagewick_run_desktop(int argc, char** argv);

namespace pagewick::app {
using RunDesktop = decltype(&pagewick_run_desktop);
inline constexpr char kRunDesktopName[] = "pagewick_run_desktop";
}  // namespace pagewick::app
