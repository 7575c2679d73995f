/*
 * Looks up Escape's keycode once, then tests its bit in a fresh keyboard state on each call.
 */
#include "platform/x11_escape_key.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace pagewick::platform {

std::unique_ptr<X11EscapeKey> X11EscapeKey::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  const int keycode = XKeysymToKeycode(display, XK_Escape);
  if (keycode == 0) {
    // No object owns the connection yet, so it is closed by hand here.
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<X11EscapeKey>(new X11EscapeKey(display, keycode));
}

X11EscapeKey::~X11EscapeKey() { XCloseDisplay(static_cast<Display*>(display_)); }

bool X11EscapeKey::isDown() {
  char keys[32] = {};
  // Threads that ask at once share one connection, so they take turns.
  std::lock_guard lock(mutex_);
  XQueryKeymap(static_cast<Display*>(display_), keys);
  return (keys[keycode_ / 8] & (1 << (keycode_ % 8))) != 0;
}

}  // namespace pagewick::platform
