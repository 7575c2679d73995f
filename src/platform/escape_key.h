#pragma once

namespace pagewick::platform {

// Whether the user holds the Escape key down at this moment, wherever the focus is. Holding
// it while PHP output arrives abandons the page.
class EscapeKey {
 public:
  virtual ~EscapeKey() = default;
  virtual bool isDown() = 0;
};

// Where no keyboard can be read (no display), the key is never down.
class NeverPressedEscapeKey final : public EscapeKey {
 public:
  bool isDown() override { return false; }
};

}  // namespace pagewick::platform
