// What a host built on the terminal's renderer and input parser passes between them and the
// machine: the screen the renderer draws, and the parsed keys and mouse reports, handed on as
// the PC's keyboard buffer and mouse driver would have had them. The terminal host and the
// browser host both use it.
#pragma once

#include <deque>
#include <vector>

#include "platform/terminal/terminal_input.h"
#include "platform/terminal/terminal_renderer.h"

namespace pc {

// The machine's screen at this moment: the active text page, the cursor and the mouse pointer.
ScreenSnapshot MachineScreen();

// Parsed events on their way to the machine. Every key is passed on at once; mouse events one
// per wait, so that a press and its release that came in one read are both seen by a program
// that polls the driver between calls. The rest wait, motion that changes no button merged
// into the event before it.
class InputDelivery {
 public:
  // Where the parser puts its events, and the host places mouse reports in screen cells (from
  // 1) before Deliver.
  std::vector<InputEvent>& Events() { return events_; }

  // At the start of a wait: the oldest mouse event kept from before. True when there was one.
  bool GiveQueuedMouse();

  // Hands the events on: every key, and one mouse event unless one was given in this wait
  // already (mouseGiven, updated). True when something was given.
  bool Deliver(bool& mouseGiven);

  // Forgets the mouse events kept (the screen does not show, so nothing may be clicked).
  void DropQueuedMouse() { mouseQueue_.clear(); }

 private:
  std::vector<InputEvent> events_;
  std::deque<InputEvent> mouseQueue_;
};

}  // namespace pc
