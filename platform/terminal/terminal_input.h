// Bytes from a terminal turned into what the PC's keyboard and mouse would have given.
//
// Terminals differ in what they send for the same key (see the table in the tests); the parser
// takes every common form whatever TERM says. Keys come out as the BIOS keyboard buffer holds
// them (character and scan code, US layout); mouse reports as the cell and the buttons held.
//
// The bytes are read as a terminal reads its own input (ECMA-48): control sequences are parsed
// to their final byte and control strings (OSC, DCS, APC, PM, SOS) to their terminator, so that
// what a terminal sends on its own (answers to queries, reports) never becomes a key. The 8-bit
// controls (C1: CSI 9Bh, OSC 9Dh, DCS 90h, ST 9Ch...) are read as the ESC forms they stand for,
// raw or, in UTF-8, as the two bytes of their character (C2h 9Bh). The state
// is kept from one read to the next, byte by byte: nothing is ever parsed twice, and nothing of
// a sequence or a string is stored but the few numbers a key or a mouse report needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/terminal/charset.h"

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

// The way out of the run that users of every terminal program try: Ctrl-C pressed three times
// within two seconds. One Ctrl-C, or two, stay the PC's key (character 3, which the calculator
// ignores).
class TripleCtrlC {
 public:
  static constexpr int64_t kWithinNs = 2'000'000'000;
  // A Ctrl-C at nowNs (on a clock that never goes back); true when it is the third within
  // kWithinNs.
  bool Press(int64_t nowNs);

 private:
  std::array<int64_t, 2> earlier_{};  // the two presses before, the older first
  int count_ = 0;                     // how many of them there are
};

class InputParser {
 public:
  // A lone Esc is the Esc key when nothing follows it for this long; a terminal sends the rest
  // of a sequence in the same write.
  static constexpr int64_t kEscTimeoutNs = 25'000'000;
  // A sequence or string that has begun waits this long for its next byte, for slow links.
  static constexpr int64_t kSequenceTimeoutNs = 1'000'000'000;
  // A bracketed paste whose end marker never comes ends this long after it began, or after
  // this many bytes, whichever comes first. A terminal writes a paste in one go; ending one
  // early costs nothing (its text is typed either way), ending one late swallows keys.
  static constexpr int64_t kPasteTimeoutNs = 1'000'000'000;
  static constexpr int kPasteMaxBytes = 4096;
  // Numeric parameters above this are held at it.
  static constexpr int kParameterLimit = 65535;

  // Parses bytes that arrived at nowNs (the host's monotonic clock), after those kept from
  // before, however late: a host that waited for them in vain calls Expire first.
  void Feed(std::string_view bytes, int64_t nowNs, std::vector<InputEvent>& out);

  // When the sequence begun must be given up if nothing else arrives, or the paste ended,
  // whichever is sooner: kForever when there is neither.
  int64_t DeadlineNs() const;

  // Called at or after DeadlineNs() (earlier it does nothing): a lone Esc becomes the Esc key,
  // an unfinished sequence or string is dropped, a paste past its time is ended.
  void Expire(int64_t nowNs, std::vector<InputEvent>& out);

  // The character set of the terminal's keyboard bytes (default UTF-8).
  void SetCharset(Charset charset) { charset_ = charset; }

  // The question for the cursor colour (OSC 12 ; ?) has been sent: an answer is taken if it
  // ends by untilNs, outside a bracketed paste (pasted text only looks like one). None is taken
  // before this is called.
  void ExpectCursorColor(int64_t untilNs) { cursorColorUntilNs_ = untilNs; }
  // The same for the question for the cursor shape (DECRQSS for DECSCUSR). Neither answer is
  // taken after a paste whose end marker was lost, either: what follows may still be its text.
  void ExpectCursorShape(int64_t untilNs) { cursorShapeUntilNs_ = untilNs; }

  // The terminal's first answer to a question for its cursor colour, as "rgb:" and three groups
  // of one to four hexadecimal digits; empty until one came. Anything else in an OSC 12 string
  // is not kept: the answer goes back to the terminal at the end, so only the plain form of a
  // colour is taken.
  const std::string& CursorColorReply() const { return cursorColorReply_; }

  // The terminal's first answer to a question for its cursor shape (DECRQSS for DECSCUSR,
  // DCS $ q SP q ST), the Ps of DCS 1 $ r Ps SP q ST: 0-6; -1 until one came. Any other
  // answer (DCS 0 $ r for a question not understood, or a shape this program does not know) is
  // not kept.
  int CursorShapeReply() const { return cursorShapeReply_; }

  // The buttons the parser believes held, from the presses and releases seen.
  int Buttons() const { return buttons_; }

  // Inside a bracketed paste: its text is typed, sequences in it are no keys.
  bool InPaste() const { return inPaste_; }

 private:
  enum class State : uint8_t {
    kGround,
    kUtf8,           // inside a UTF-8 character
    kEscape,         // after ESC
    kCsi,            // ESC [ and its parameters and intermediates
    kLinuxFunction,  // ESC [ [, the Linux console's F1-F5
    kLegacyMouse,    // ESC [ M and its three bytes
    kSs3,            // ESC O
    kString,         // the body of OSC, DCS, APC, PM or SOS
    kStringEscape,   // ESC in a string body: ST, or the start of something else
  };
  static constexpr int kMaxParameters = 16;

  // When the sequence or string begun must be given up; kForever in the ground state.
  int64_t StateDeadlineNs() const;
  void Step(uint8_t b, std::vector<InputEvent>& out);
  void Ground(uint8_t b, std::vector<InputEvent>& out);
  void Escape(uint8_t b, std::vector<InputEvent>& out);
  void CsiByte(uint8_t b, std::vector<InputEvent>& out);
  void CsiFinal(uint8_t final, std::vector<InputEvent>& out);
  void Utf8Byte(uint8_t b, std::vector<InputEvent>& out);
  void Character(char32_t cp, std::vector<InputEvent>& out);
  void C1(uint8_t c, std::vector<InputEvent>& out);
  void StringByte(uint8_t b);
  bool NineCEndsString();
  void LegacyMouse(std::vector<InputEvent>& out);
  void SgrMouse(int b, int column, int row, bool release, std::vector<InputEvent>& out);
  // A key from a sequence or Alt; none while a paste is being read.
  void SequenceKey(Key k, std::vector<InputEvent>& out);
  void StartCsi();

  Charset charset_ = Charset::kUtf8;
  State state_ = State::kGround;
  int64_t lastByteNs_ = 0;
  int buttons_ = 0;

  bool inPaste_ = false;
  int pasteBytes_ = 0;
  int64_t pasteStartNs_ = 0;

  // kCsi: a private marker (< = > ?) before the parameters, the parameters (-1 when empty),
  // how many there are (counted past those kept), and what was seen.
  uint8_t marker_ = 0;
  std::array<int32_t, kMaxParameters> parameters_{};
  int parameterCount_ = 0;
  bool anyParameterByte_ = false;
  bool inSubParameter_ = false;
  bool intermediates_ = false;
  bool invalid_ = false;

  // kLegacyMouse and kUtf8: the bytes so far.
  std::array<uint8_t, 4> bytes_{};
  int byteCount_ = 0;
  int utf8Length_ = 0;

  // kSs3: a modifier digit seen. kString: the introducer, and whether the body has begun.
  bool ss3Modifier_ = false;
  uint8_t introducer_ = 0;
  bool stringBody_ = false;
  // The sequence or string was begun by a C1 control, not by ESC: given up, it is no Alt key.
  bool eightBit_ = false;
  // kString in UTF-8: the lead byte of the last character in the body, and how many of its
  // bytes are still to come.
  uint8_t stringLead_ = 0;
  int stringUtf8Left_ = 0;
  // The start of an OSC body, enough for a cursor colour answer; the rest is dropped.
  std::array<char, 32> oscStart_{};
  int oscLength_ = 0;  // bytes of the body seen, counted past those kept
  std::string cursorColorReply_;
  // The start of a DCS body is kept there too, for the cursor shape answer.
  int cursorShapeReply_ = -1;
  int64_t cursorColorUntilNs_ = -1;
  int64_t cursorShapeUntilNs_ = -1;
  bool pasteCutShort_ = false;  // a paste was ended without its end marker

  void StringEnded();
};

}  // namespace pc
