// The machine's link (platform/link/machine_link.h) in the terms of the terminal's input parser:
// the parser's events on their way to the machine. (The renderer draws the link's TextScreen,
// ReadTextScreen, as it is.)
#pragma once

#include <vector>

#include "platform/link/machine_link.h"
#include "platform/terminal/terminal_input.h"

namespace pc {

// Parsed events on their way to the machine, handed on as MachineInput hands them on.
class InputDelivery {
 public:
  // Where the parser puts its events, and the host places mouse reports in screen cells (from
  // 1) before Deliver.
  std::vector<InputEvent>& Events() { return events_; }

  // At the start of a wait: the oldest mouse event kept from before. True when there was one.
  bool GiveQueuedMouse() { return input_.GiveQueuedMouse(); }

  // Hands the events on: every key, and one mouse event unless one was given in this wait
  // already (mouseGiven, updated). True when something was given.
  bool Deliver(bool& mouseGiven);

  // Forgets the mouse events kept (the screen does not show, so nothing may be clicked).
  void DropQueuedMouse() { input_.DropQueuedMouse(); }

 private:
  std::vector<InputEvent> events_;
  MachineInput input_;
};

}  // namespace pc
