#include "platform/terminal/terminal_input.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"

namespace pc {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBel = 0x07;
// CAN and SUB cancel a sequence or string that has begun.
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;

constexpr uint8_t kScanEnter = 28;
constexpr uint8_t kScanBackspace = 14;
constexpr uint8_t kScanTab = 15;
constexpr uint8_t kScanEsc = 1;

// Alt with a key gives character 0 and a scan code: the key's own for letters, 120-131 for
// the top row 1-9, 0, - and =. Other Alt combinations give nothing through the BIOS.
Key AltWith(uint8_t c) {
  switch (c) {
    case '-':
      return {0, 130};
    case '=':
      return {0, 131};
    default:
      return AltKey(c);
  }
}

// A byte below 80h typed on its own. Terminals send Backspace as DEL and Enter as CR or LF;
// Ctrl with the keys around the letters gives what the PC's Ctrl gives.
Key TypedKey(uint8_t c) {
  switch (c) {
    case 0x00:
      return {0, 3};  // Ctrl+2: an extended key on the PC
    case 0x7F:
      return {8, kScanBackspace};
    case 0x0A:
      return {13, kScanEnter};
    case 0x1C:
      return {28, 43};  // Ctrl+Backslash
    case 0x1D:
      return {29, 27};  // Ctrl+]
    case 0x1E:
      return {30, 7};  // Ctrl+6
    case 0x1F:
      return {31, 12};  // Ctrl+-
    default:
      return KeyForChar(c);
  }
}

bool Gives(Key k) {
  return k.ch != 0 || k.scan != 0;
}

// The mouse button a report's low two bits name, as a bit of the held mask.
int ButtonBit(int low) {
  switch (low) {
    case 0:
      return 1;  // left
    case 1:
      return 4;  // middle
    case 2:
      return 2;  // right
    default:
      return 0;
  }
}

// Keys of the CSI n ~ form.
uint8_t TildeKeyScan(int n) {
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kInsert;
    case 3:
      return scan::kDelete;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPageUp;
    case 6:
      return scan::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint8_t>(scan::kF1 + (n - 11));  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(scan::kF1 + 5 + (n - 17));  // F6-F10
    default:
      return 0;
  }
}

// The final letter of CSI and SS3 keys: arrows, Home, End and F1-F4.
uint8_t LetterKeyScan(uint8_t final) {
  switch (final) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return static_cast<uint8_t>(scan::kF1 + (final - 'P'));
    default:
      return 0;
  }
}

// The numeric keypad in application mode (SS3 j-y, M, X), as the PC keypad with Num Lock on.
Key KeypadKey(uint8_t final) {
  static constexpr std::array<uint8_t, 10> kDigitScan = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
  if (final >= 'p' && final <= 'y') {
    return {static_cast<uint8_t>('0' + (final - 'p')), kDigitScan[final - 'p']};
  }
  switch (final) {
    case 'M':
      return {13, kScanEnter};
    case 'j':
      return {'*', 55};
    case 'k':
      return {'+', 78};
    case 'l':
      return {',', 51};
    case 'm':
      return {'-', 74};
    case 'n':
      return {'.', 83};
    case 'o':
      return {'/', 53};
    case 'X':
      return {'=', 13};
    default:
      return {0, 0};
  }
}

// from + waitNs, short of kForever however late from is.
int64_t After(int64_t from, int64_t waitNs) {
  return from > kForever - 1 - waitNs ? kForever - 1 : from + waitNs;
}

}  // namespace

void InputParser::Feed(std::string_view bytes, int64_t nowNs, std::vector<InputEvent>& out) {
  if (bytes.empty()) {
    return;
  }
  lastByteNs_ = nowNs;
  if (inPaste_ && nowNs >= After(pasteStartNs_, kPasteTimeoutNs)) {
    inPaste_ = false;
    pasteCutShort_ = true;
  }
  for (const char c : bytes) {
    if (inPaste_ && ++pasteBytes_ > kPasteMaxBytes) {
      inPaste_ = false;  // an end marker lost: what follows is read as typed
      pasteCutShort_ = true;
    }
    Step(static_cast<uint8_t>(c), out);
  }
}

int64_t InputParser::StateDeadlineNs() const {
  if (state_ == State::kGround) {
    return kForever;
  }
  return After(lastByteNs_, state_ == State::kEscape ? kEscTimeoutNs : kSequenceTimeoutNs);
}

int64_t InputParser::DeadlineNs() const {
  const int64_t pasteNs = inPaste_ ? After(pasteStartNs_, kPasteTimeoutNs) : kForever;
  return std::min(StateDeadlineNs(), pasteNs);
}

void InputParser::Expire(int64_t nowNs, std::vector<InputEvent>& out) {
  if (inPaste_ && nowNs >= After(pasteStartNs_, kPasteTimeoutNs)) {
    inPaste_ = false;
    pasteCutShort_ = true;
  }
  if (nowNs < StateDeadlineNs()) {
    return;
  }
  switch (state_) {
    case State::kEscape:
      // Even inside a paste: a paste never holds a lone Esc, the user pressed it.
      out.push_back(InputEvent::FromKey(27, kScanEsc));
      break;
    case State::kSs3:
      if (!ss3Modifier_ && !eightBit_) {
        SequenceKey(AltWith('O'), out);  // Alt+Shift+O, not the start of SS3
      }
      break;
    case State::kString:
      if (!stringBody_ && !eightBit_ && (introducer_ == 'P' || introducer_ == 'X')) {
        SequenceKey(AltWith(introducer_), out);  // Alt+Shift+P or X, not a DCS or SOS
      }
      break;
    default:
      break;
  }
  state_ = State::kGround;
  inPaste_ = false;
}

void InputParser::SequenceKey(Key k, std::vector<InputEvent>& out) {
  if (!inPaste_ && Gives(k)) {
    out.push_back(InputEvent::FromKey(k.ch, k.scan));
  }
}

void InputParser::Step(uint8_t b, std::vector<InputEvent>& out) {
  switch (state_) {
    case State::kGround:
      Ground(b, out);
      return;
    case State::kUtf8:
      Utf8Byte(b, out);
      return;
    case State::kEscape:
      Escape(b, out);
      return;
    case State::kCsi:
      CsiByte(b, out);
      return;
    case State::kLinuxFunction:
      state_ = State::kGround;
      if (b >= 0x20 && b < 0x7F) {
        // \E[[A to \E[[E.
        if (b >= 'A' && b <= 'E') {
          SequenceKey(ExtendedKey(static_cast<uint8_t>(scan::kF1 + (b - 'A'))), out);
        }
      } else if (b != kCan && b != kSub) {
        Step(b, out);  // broken: dropped, the byte that broke it read afresh
      }
      return;
    case State::kLegacyMouse:
      bytes_[byteCount_++] = b;
      if (byteCount_ == 3) {
        state_ = State::kGround;
        LegacyMouse(out);
      }
      return;
    case State::kSs3:
      if (b >= '0' && b <= '9') {
        ss3Modifier_ = true;  // as in \EO2P
        return;
      }
      state_ = State::kGround;
      if (b >= 0x40 && b <= 0x7E) {
        if (const uint8_t code = LetterKeyScan(b); code != 0) {
          SequenceKey(ExtendedKey(code), out);
        } else {
          SequenceKey(KeypadKey(b), out);
        }
      } else if (b != kCan && b != kSub) {
        Step(b, out);
      }
      return;
    case State::kString:
      if (b == kBel || (b == 0x9C && NineCEndsString())) {
        StringEnded();
        state_ = State::kGround;
      } else if (b == kCan || b == kSub) {
        state_ = State::kGround;
      } else if (b == kEsc) {
        state_ = State::kStringEscape;
      } else {
        StringByte(b);
      }
      return;
    case State::kStringEscape:
      if (b == '\\' || b == kBel) {
        StringEnded();
        state_ = State::kGround;  // ST, or a string ended twice over
      } else if (b == kCan || b == kSub) {
        state_ = State::kGround;
      } else if (b >= 0x20 && b < 0x7F) {
        state_ = State::kEscape;  // the string cut short by another sequence
        Escape(b, out);
      } else {
        state_ = State::kGround;
        Step(b, out);
      }
      return;
  }
}

namespace {

// "rgb:" and three groups of one to four hexadecimal digits, split by '/'.
bool PlainRgb(std::string_view text) {
  if (!text.starts_with("rgb:")) {
    return false;
  }
  text.remove_prefix(4);
  for (int group = 0; group < 3; ++group) {
    size_t digits = 0;
    while (digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[digits]))) {
      ++digits;
    }
    if (digits < 1 || digits > 4) {
      return false;
    }
    text.remove_prefix(digits);
    if (group < 2) {
      if (text.empty() || text.front() != '/') {
        return false;
      }
      text.remove_prefix(1);
    }
  }
  return text.empty();
}

}  // namespace

// ST is 9Ch. In UTF-8 a string's body may hold characters (a window title): there ST is a 9Ch
// that follows no lead byte, or the character U+009C, C2h 9Ch; any other 9Ch is part of a
// character.
bool InputParser::NineCEndsString() {
  if (charset_ != Charset::kUtf8 || stringUtf8Left_ == 0) {
    return true;
  }
  if (stringLead_ == 0xC2) {
    oscLength_ -= oscLength_ > 0 ? 1 : 0;  // the lead byte is ST's, not the body's
    return true;
  }
  return false;
}

// The body is dropped as it comes: nothing of it is kept, however long it is, but the first
// bytes of an OSC or a DCS, for the answers the host asks for.
void InputParser::StringByte(uint8_t b) {
  if (b < 0x80 || b >= 0xC0) {
    stringLead_ = b;
    stringUtf8Left_ = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  } else if (stringUtf8Left_ > 0) {
    --stringUtf8Left_;
  }
  stringBody_ = true;
  if ((introducer_ == ']' || introducer_ == 'P') &&
      oscLength_ < static_cast<int>(oscStart_.size())) {
    oscStart_[static_cast<size_t>(oscLength_)] = static_cast<char>(b);
  }
  oscLength_ += oscLength_ < 1'000'000 ? 1 : 0;
}

void InputParser::StringEnded() {
  // Pasted text only looks like an answer.
  if (oscLength_ > static_cast<int>(oscStart_.size()) || inPaste_ || pasteCutShort_) {
    return;
  }
  const std::string_view body(oscStart_.data(), static_cast<size_t>(oscLength_));
  if (introducer_ == 'P') {
    if (lastByteNs_ > cursorShapeUntilNs_) {
      return;
    }
    // DECRQSS's answer for DECSCUSR: 1 (valid), $ r, the setting as it would be sent.
    if (cursorShapeReply_ < 0 && body.size() == 6 && body.starts_with("1$r") && body[3] >= '0' &&
        body[3] <= '6' && body.ends_with(" q")) {
      cursorShapeReply_ = body[3] - '0';
    }
    return;
  }
  if (introducer_ != ']' || lastByteNs_ > cursorColorUntilNs_) {
    return;
  }
  if (cursorColorReply_.empty() && body.starts_with("12;") && PlainRgb(body.substr(3))) {
    cursorColorReply_ = std::string(body.substr(3));
  }
}

void InputParser::Ground(uint8_t b, std::vector<InputEvent>& out) {
  if (b == kEsc) {
    state_ = State::kEscape;
    return;
  }
  if (b < 0x80) {
    if (const Key k = TypedKey(b); Gives(k)) {
      out.push_back(InputEvent::FromKey(k.ch, k.scan));
    }
    return;
  }
  if (b < 0xA0) {
    C1(b, out);  // never the start of a UTF-8 character either
    return;
  }
  if (charset_ != Charset::kUtf8) {
    // ISO 8859-1, the first 256 characters of Unicode. A terminal said to be ASCII that sends
    // such bytes sends them in the same set, or as 8-bit Alt.
    Character(b, out);
    return;
  }
  if (b >= 0xC0 && b <= 0xF7) {
    bytes_[0] = b;
    byteCount_ = 1;
    utf8Length_ = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    state_ = State::kUtf8;
  }
  // Otherwise not the start of a UTF-8 character: dropped.
}

void InputParser::Utf8Byte(uint8_t b, std::vector<InputEvent>& out) {
  if ((b & 0xC0) != 0x80) {
    state_ = State::kGround;  // the character cut short is dropped
    Step(b, out);
    return;
  }
  bytes_[byteCount_++] = b;
  if (byteCount_ < utf8Length_) {
    return;
  }
  state_ = State::kGround;
  size_t i = 0;
  const std::string_view text(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  if (const int32_t cp = DecodeUtf8(text.substr(0, static_cast<size_t>(byteCount_)), i); cp >= 0) {
    if (cp >= 0x80 && cp < 0xA0) {
      C1(static_cast<uint8_t>(cp), out);
    } else {
      Character(static_cast<char32_t>(cp), out);
    }
  }
}

// ECMA-48's 8-bit controls stand for ESC and the byte 40h below: those that begin a sequence or
// a string begin it as their ESC forms do. ST out of a string, and the rest, do nothing.
void InputParser::C1(uint8_t c, std::vector<InputEvent>& out) {
  switch (c) {
    case 0x8F:  // SS3
    case 0x90:  // DCS
    case 0x98:  // SOS
    case 0x9B:  // CSI
    case 0x9D:  // OSC
    case 0x9E:  // PM
    case 0x9F:  // APC
      Escape(static_cast<uint8_t>(c - 0x40), out);
      eightBit_ = true;
      return;
    default:
      return;
  }
}

void InputParser::Character(char32_t cp, std::vector<InputEvent>& out) {
  // A character typed with no key of its own: the PC gives it with scan code 0, as Alt and the
  // numeric keypad do. One code page 437 lacks gives nothing.
  if (const int b = UnicodeToCp437(cp); b >= 0x80) {
    out.push_back(InputEvent::FromKey(static_cast<uint8_t>(b), 0));
  }
}

void InputParser::Escape(uint8_t b, std::vector<InputEvent>& out) {
  eightBit_ = false;
  switch (b) {
    case '[':
      StartCsi();
      state_ = State::kCsi;
      return;
    case 'O':
      ss3Modifier_ = false;
      state_ = State::kSs3;
      return;
    case ']':  // OSC
    case 'P':  // DCS
    case '_':  // APC
    case '^':  // PM
    case 'X':  // SOS
      introducer_ = b;
      stringBody_ = false;
      stringUtf8Left_ = 0;
      oscLength_ = 0;
      state_ = State::kString;
      return;
    case kEsc:
      SequenceKey({27, kScanEsc}, out);  // Esc, and another Esc or sequence begins
      return;
    default:
      break;
  }
  state_ = State::kGround;
  if (b >= 0x20 && b < 0x7F) {
    SequenceKey(AltWith(b), out);  // terminals send Alt+key as Esc and the key
    return;
  }
  // Esc followed by a control character: the Esc key, then that byte on its own.
  SequenceKey({27, kScanEsc}, out);
  Step(b, out);
}

void InputParser::StartCsi() {
  marker_ = 0;
  parameters_[0] = -1;
  parameterCount_ = 1;
  anyParameterByte_ = false;
  inSubParameter_ = false;
  intermediates_ = false;
  invalid_ = false;
}

// ECMA-48: parameter bytes 30h-3Fh, then intermediate bytes 20h-2Fh, then a final byte
// 40h-7Eh. A byte out of that order spoils the sequence, which is still read to its final byte.
void InputParser::CsiByte(uint8_t b, std::vector<InputEvent>& out) {
  const bool first = !anyParameterByte_ && !intermediates_ && !invalid_;
  if (first && b == '[') {
    state_ = State::kLinuxFunction;
    return;
  }
  if (first && b == 'M') {
    byteCount_ = 0;
    state_ = State::kLegacyMouse;
    return;
  }
  if (b >= 0x30 && b <= 0x3F) {
    if (intermediates_) {
      invalid_ = true;
    } else if (b >= 0x3C) {
      // A private marker: only first, as in \E[<0;1;1M or \E[?1;2c.
      if (anyParameterByte_) {
        invalid_ = true;
      } else {
        marker_ = b;
      }
    } else if (b == ';') {
      if (parameterCount_ < kMaxParameters) {
        parameters_[parameterCount_] = -1;
      }
      parameterCount_ = std::min(parameterCount_ + 1, kMaxParameters + 1);
      inSubParameter_ = false;
    } else if (b == ':') {
      inSubParameter_ = true;  // sub-parameters are ignored
    } else if (!inSubParameter_ && parameterCount_ <= kMaxParameters) {
      int32_t& p = parameters_[parameterCount_ - 1];
      p = std::min(std::max(p, 0) * 10 + (b - '0'), kParameterLimit);
    }
    anyParameterByte_ = true;
    return;
  }
  if (b >= 0x20 && b <= 0x2F) {
    intermediates_ = true;
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    state_ = State::kGround;
    CsiFinal(b, out);
    return;
  }
  if (b == kEsc) {
    state_ = State::kEscape;  // the sequence is dropped and another begins
  } else if (b == kCan || b == kSub) {
    state_ = State::kGround;
  } else if (b < 0x20) {
    Ground(b, out);  // a control inside a sequence acts at once, as in a terminal
  } else if (b >= 0x80 && b < 0xA0) {
    state_ = State::kGround;  // as ESC: dropped, and the control acts
    C1(b, out);
  } else if (b != 0x7F) {
    invalid_ = true;
  }
}

void InputParser::CsiFinal(uint8_t final, std::vector<InputEvent>& out) {
  if (invalid_ || intermediates_) {
    return;  // only terminal responses carry intermediates
  }
  const int count = parameterCount_;
  auto p = [this](int k) {
    return k < parameterCount_ && k < kMaxParameters ? parameters_[k] : -1;
  };

  if (marker_ != 0) {
    // Private parameters: SGR mouse reports (<); otherwise answers to queries (?, >, =).
    if (marker_ == '<' && (final == 'M' || final == 'm') && count == 3 && p(0) >= 0 && p(1) >= 0 &&
        p(2) >= 0 && !inPaste_) {
      SgrMouse(p(0), p(1), p(2), final == 'm', out);
    }
    return;
  }
  if (inPaste_) {
    if (final == '~' && count == 1 && p(0) == 201) {
      inPaste_ = false;
    }
    return;  // a sequence inside pasted text is no key
  }
  if (final == '~') {
    if (p(0) == 200) {
      inPaste_ = true;
      pasteBytes_ = 0;
      pasteStartNs_ = lastByteNs_;
    } else if (const uint8_t code = TildeKeyScan(p(0)); code != 0) {
      SequenceKey(ExtendedKey(code), out);
    }
    return;
  }
  if (final == 'Z') {
    SequenceKey(ExtendedKey(kScanTab), out);  // Shift+Tab
    return;
  }
  // A cursor position report, \E[row;columnR, unless it is F3 with a modifier (2-16).
  if (final == 'R' && anyParameterByte_ && !(count == 2 && p(0) == 1 && p(1) >= 2 && p(1) <= 16)) {
    return;
  }
  // Arrows, Home, End, F1-F4: bare (\E[A) or with a modifier (\E[1;5D); the modifier is dropped.
  if (count <= 2 && (p(0) == -1 || p(0) == 1)) {
    if (const uint8_t code = LetterKeyScan(final); code != 0) {
      SequenceKey(ExtendedKey(code), out);
    }
  }
}

void InputParser::LegacyMouse(std::vector<InputEvent>& out) {
  // \E[M then three bytes: 32 + button code, 32 + column, 32 + row.
  const int b = bytes_[0] - 32;
  // A coordinate of 0 is a position the encoding cannot give (beyond column 223): kept on the
  // screen, so that a press or release there still counts.
  const int column = std::max(1, bytes_[1] - 32);
  const int row = std::max(1, bytes_[2] - 32);
  if (b < 0 || inPaste_) {
    return;
  }
  const int low = b & 3;
  if ((b & (64 | 128)) != 0) {
    // Wheel and extra buttons move nothing held.
  } else if ((b & 32) != 0) {
    buttons_ = low == 3 ? 0 : buttons_ | ButtonBit(low);
  } else if (low == 3) {
    buttons_ = 0;  // a release, which does not say of which button
  } else {
    buttons_ |= ButtonBit(low);
  }
  out.push_back(InputEvent::FromMouse(column, row, buttons_));
}

void InputParser::SgrMouse(int b, int column, int row, bool release, std::vector<InputEvent>& out) {
  const int low = b & 3;
  if ((b & (64 | 128)) != 0) {
    // Wheel and extra buttons move nothing held.
  } else if ((b & 32) != 0) {
    // Motion names the button held, or 3 when none is.
    buttons_ = low == 3 ? 0 : buttons_ | ButtonBit(low);
  } else if (release) {
    buttons_ = low == 3 ? 0 : buttons_ & ~ButtonBit(low);
  } else {
    buttons_ |= ButtonBit(low);
  }
  out.push_back(InputEvent::FromMouse(std::max(1, column), std::max(1, row), buttons_));
}

bool TripleCtrlC::Press(int64_t nowNs) {
  if (count_ == 2 && nowNs - earlier_[0] <= kWithinNs) {
    count_ = 0;
    return true;
  }
  if (count_ == 2) {
    earlier_[0] = earlier_[1];
    --count_;
  }
  earlier_[static_cast<size_t>(count_++)] = nowNs;
  return false;
}

}  // namespace pc
