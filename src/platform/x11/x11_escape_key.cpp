/*
 * Fetches the state of the whole keyboard from the X server and picks out one key's bit.
 */
#include "platform/x11/x11_escape_key.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace pagewick::platform {

void X11EscapeKey::DisplayCloser::operator()(_XDisplay* display) const noexcept { XCloseDisplay(display); }

std::unique_ptr<X11EscapeKey> X11EscapeKey::open() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return nullptr;
  const int keycode = XKeysymToKeycode(display.get(), XK_Escape);
  // No key carries Escape; returning closes the connection through DisplayPtr.
  if (keycode == 0) return nullptr;
  return std::unique_ptr<X11EscapeKey>(new X11EscapeKey(std::move(display), keycode));
}

bool X11EscapeKey::isDown() {
  char keys[32] = {};
  std::lock_guard lock(mutex_);
  XQueryKeymap(display_.get(), keys);
  // One bit per keycode: keycode 9 is byte 1, bit 1.
  return (keys[keycode_ / 8] & (1 << (keycode_ % 8))) != 0;
}

}  // namespace pagewick::platform
