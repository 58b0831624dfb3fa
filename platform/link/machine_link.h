// What every host passes between the machine and its outside world: the screen as the PC shows
// it at one moment, and keys and mouse reports handed to the keyboard buffer and the mouse
// driver as the PC would have had them. Each host translates its own world's terms (a
// terminal's bytes, a browser's events) into these once.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/pc/machine.h"

namespace pc {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;

// The text page on display, the hardware cursor and the mouse driver's pointer.
struct TextScreen {
  // Character then attribute for each cell, row by row.
  std::array<uint8_t, 2 * kTextColumns * kTextRows> page{};
  bool mono = false;  // video mode 7: attributes read as the monochrome adapter reads them
  // Cell from 0, and the scan lines the program set with INT 10h function 01h.
  int cursorColumn = 0;
  int cursorRow = 0;
  bool cursorVisible = true;
  uint8_t cursorStart = 6;
  uint8_t cursorEnd = 7;
  // The driver's text pointer, drawn over the page (not into it); cell from 0.
  bool pointerVisible = false;
  int pointerColumn = 0;
  int pointerRow = 0;
  bool operator==(const TextScreen&) const = default;
};

TextScreen ReadTextScreen();

// The cell the pointer is over, counted from 1, and the buttons held after the event (bit 0
// left, bit 1 right, bit 2 middle: the driver's own order).
struct MouseReport {
  int column = 0;
  int row = 0;
  int buttons = 0;
  bool operator==(const MouseReport&) const = default;
};

// Input on its way to the machine. Every key is passed on at once (the keyboard buffer drops
// what it has no room for); mouse reports one per wait, so that a press and its release that
// came together are both seen by a program that polls the driver between calls. The rest wait,
// motion that changes no button merged into the report before it, and at most kMaxQueuedMouse
// of them.
class MachineInput {
 public:
  static constexpr size_t kMaxQueuedMouse = 64;

  void AddKey(Key key) { pending_.push_back({true, key, {}}); }
  void AddMouse(const MouseReport& report) { pending_.push_back({false, {}, report}); }
  bool HasPending() const { return !pending_.empty(); }
  void DropPending() { pending_.clear(); }

  // At the start of a wait: the oldest mouse report kept from before. True when there was one.
  bool GiveQueuedMouse();

  // Hands on what was added: every key, and one mouse report unless one was given in this wait
  // already (mouseGiven, updated). True when something was given.
  bool Deliver(bool& mouseGiven);

  // Forgets the mouse reports kept (the screen does not show, so nothing may be clicked).
  void DropQueuedMouse() { mouseQueue_.clear(); }

 private:
  struct Pending {
    bool isKey;
    Key key;
    MouseReport mouse;
  };
  std::vector<Pending> pending_;
  std::deque<MouseReport> mouseQueue_;
};

}  // namespace pc
