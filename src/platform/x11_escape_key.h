#pragma once
#include <memory>
#include <mutex>

#include "request/escape_key.h"

namespace pagewick::platform {

// Reads the Escape key's state from the X server, wherever the focus is. Keeps a
// connection of its own, since request threads ask while the UI thread uses Qt's.
class X11EscapeKey final : public request::EscapeKey {
 public:
  // Nothing when no X server can be reached.
  static std::unique_ptr<X11EscapeKey> open();
  ~X11EscapeKey() override;
  bool isDown() override;

 private:
  X11EscapeKey(void* display, int keycode) : display_(display), keycode_(keycode) {}
  std::mutex mutex_;
  void* display_;
  int keycode_;
};

}  // namespace pagewick::platform
