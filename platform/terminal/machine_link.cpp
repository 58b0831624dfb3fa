/*
 * Feeds parsed events, in order, to the machine's input as keys or mouse reports, then has it
 * deliver.
 */
#include "platform/terminal/machine_link.h"

namespace pc {

bool InputDelivery::Deliver(bool& mouseGiven) {
  for (const InputEvent& e : events_) {
    if (e.kind == InputEvent::Kind::kKey) {
      input_.AddKey(e.AsKey());
    } else {
      input_.AddMouse({e.column, e.row, e.buttons});
    }
  }
  // Without this the next call would add the same events again.
  events_.clear();
  return input_.Deliver(mouseGiven);
}

}  // namespace pc
