// Bytes from a terminal turned into what the PC's keyboard and mouse would have given.
//
// Terminals differ in what they send for the same key (see the table in the tests); the parser
// takes every common form whatever TERM says. Keys come out as the BIOS keyboard buffer holds
// them (character and scan code, US layout); mouse reports as the cell and the buttons held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/machine.h"

namespace pc {

struct InputEvent {
  enum class Kind : uint8_t { kKey, kMouse };
  Kind kind = Kind::kKey;
  // kKey.
  uint8_t ch = 0;
  uint8_t scan = 0;
  // kMouse: the cell, counted from 1, and the buttons held after the event
  // (bit 0 left, bit 1 right, bit 2 middle).
  int column = 0;
  int row = 0;
  int buttons = 0;

  static InputEvent FromKey(uint8_t c, uint8_t s) { return {Kind::kKey, c, s, 0, 0, 0}; }
  static InputEvent FromMouse(int col, int r, int held) {
    return {Kind::kMouse, 0, 0, col, r, held};
  }
  Key AsKey() const { return Key{ch, scan}; }
  bool operator==(const InputEvent&) const = default;
};

class InputParser {
 public:
  // Parses bytes after those kept from the last call; appends the complete events and keeps an
  // incomplete sequence at the end for the next call.
  void Feed(std::string_view bytes, std::vector<InputEvent>& out);

  // Bytes are kept that could still be the start of a sequence.
  bool HasPending() const { return !pending_.empty(); }

  // To be called when no byte followed the kept ones for a short while (about 25 ms): a lone Esc
  // is the Esc key; any other incomplete sequence is dropped whole.
  void Flush(std::vector<InputEvent>& out);

  // The buttons the parser believes held, from the presses and releases seen.
  int Buttons() const { return buttons_; }

 private:
  // Parses one event or sequence at pending_[i]; returns the bytes used, or 0 when the bytes
  // there are an incomplete sequence.
  size_t ParseOne(size_t i, std::vector<InputEvent>& out);
  size_t ParseEscape(size_t i, std::vector<InputEvent>& out);
  size_t ParseCsi(size_t i, std::vector<InputEvent>& out);
  size_t ParseSs3(size_t i, std::vector<InputEvent>& out);
  size_t ParseLegacyMouse(size_t i, std::vector<InputEvent>& out);
  size_t ParsePasted(size_t i, std::vector<InputEvent>& out);
  size_t ParseCharacter(size_t i, std::vector<InputEvent>& out);
  void SgrMouse(int b, int column, int row, bool release, std::vector<InputEvent>& out);

  std::string pending_;
  int buttons_ = 0;
  bool inPaste_ = false;
};

}  // namespace pc
