#pragma once
#include <memory>
#include <mutex>

#include "platform/escape_key.h"

// Xlib's display connection; its header stays out of here, as its macros clash with Qt's.
struct _XDisplay;

namespace pagewick::platform {

// Reads the Escape key's state from the X server, wherever the focus is. Keeps a
// connection of its own, since request threads ask while the UI thread uses Qt's.
class X11EscapeKey final : public EscapeKey {
 public:
  // Nothing when no X server can be reached.
  static std::unique_ptr<X11EscapeKey> open();
  bool isDown() override;

 private:
  struct DisplayCloser {
    void operator()(_XDisplay* display) const noexcept;
  };
  using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

  X11EscapeKey(DisplayPtr display, int keycode) : display_(std::move(display)), keycode_(keycode) {}

  std::mutex mutex_;
  DisplayPtr display_;
  int keycode_;
};

}  // namespace pagewick::platform
