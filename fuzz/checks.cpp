#include "fuzz/checks.h"

#include <string_view>
#include <vector>

#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/headless/headless.h"
#include "platform/terminal/terminal_input.h"

namespace fuzzcheck {
namespace {

std::string Describe(const pc::InputEvent& e) {
  if (e.kind == pc::InputEvent::Kind::kMouse) {
    return "mouse " + std::to_string(e.column) + "," + std::to_string(e.row) + " b" +
           std::to_string(e.buttons);
  }
  return "key " + std::to_string(e.ch) + "/" + std::to_string(e.scan);
}

std::string ValidEvents(const std::vector<pc::InputEvent>& events) {
  for (const auto& e : events) {
    if (e.kind == pc::InputEvent::Kind::kMouse) {
      if (e.column < 1 || e.row < 1 || e.buttons < 0 || e.buttons > 7) {
        return "bad mouse event: " + Describe(e);
      }
    } else if (e.kind != pc::InputEvent::Kind::kKey) {
      return "event of no kind";
    } else if (e.ch == 0 && e.scan == 0) {
      return "key with neither character nor scan code";
    }
  }
  return "";
}

}  // namespace

std::string CheckInputParser(const uint8_t* data, size_t size) {
  if (size == 0) {
    return "";
  }
  // The first byte chooses where the rest is split in two.
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);

  pc::InputParser whole;
  std::vector<pc::InputEvent> a;
  whole.Feed(bytes, a);
  whole.Flush(a);
  if (whole.HasPending()) {
    return "bytes left pending after the wait";
  }

  pc::InputParser pieces;
  std::vector<pc::InputEvent> b;
  pieces.Feed(bytes.substr(0, split), b);
  pieces.Feed(bytes.substr(split), b);
  pieces.Flush(b);
  if (pieces.HasPending()) {
    return "bytes left pending after the wait (in two pieces)";
  }
  if (a != b) {
    return "two pieces give other events than one (split at " + std::to_string(split) + ")";
  }
  return ValidEvents(a);
}

std::string CheckReadLine(const uint8_t* data, size_t size) {
  pc::HeadlessMachine pcm;
  // The first byte chooses a small window, so that lines wrap and scroll.
  const int width = size > 0 ? 1 + data[0] % 20 : 5;
  const int height = size > 1 ? 1 + data[1] % 6 : 3;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0 && i + 1 < size) {
      pcm.Press(pc::Key{0, data[i + 1] == 0 ? uint8_t{1} : data[i + 1]});
      ++i;
    } else {
      pcm.Press(pc::Key{data[i], 0});
    }
  }
  pcm.Press(pc::Key{13, 28});
  std::string problem;
  pcm.Run([&] {
    SetWindow(10, 5, 10 + width - 1, 5 + height - 1);
    MoveCursor(1, height);
    for (;;) {
      const std::string line = ReadLine();
      const std::string bytes = pc::Utf8ToCp437(line);
      if (bytes.size() > static_cast<size_t>(kMaxLineLength)) {
        problem = "a line of " + std::to_string(bytes.size()) + " characters";
        return;
      }
      const int x = pcm.CursorX();
      const int y = pcm.CursorY();
      if (x < 10 || x > 10 + width - 1 || y < 5 || y > 5 + height - 1) {
        problem = "cursor outside the window at " + std::to_string(x) + "," + std::to_string(y);
        return;
      }
    }
  });
  return problem;
}

namespace {

// A plain reading of the rules: blanks, a sign, then decimal digits or '$' and hexadecimal
// digits, nothing after; the value in 32 bits (hexadecimal as a pattern, negated after '-').
bool ReferenceValue(std::string_view t, int32_t& value) {
  size_t i = t.find_first_not_of(' ');
  if (i == std::string_view::npos) {
    return false;
  }
  int sign = 1;
  if (t[i] == '+' || t[i] == '-') {
    sign = t[i] == '-' ? -1 : 1;
    ++i;
  }
  const bool hex = i < t.size() && t[i] == '$';
  if (hex) {
    ++i;
  }
  const std::string_view digits = t.substr(i);
  if (digits.empty()) {
    return false;
  }
  const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.find_first_not_of(allowed) != std::string_view::npos) {
    return false;
  }
  const std::string_view significant =
      digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  if (significant.size() > (hex ? 8u : 10u)) {
    return false;
  }
  unsigned long long v = 0;
  for (char c : significant) {
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
  }
  if (hex) {
    const auto pattern = static_cast<uint32_t>(v);
    value = static_cast<int32_t>(sign < 0 ? 0u - pattern : pattern);
    return true;
  }
  if (v > (sign < 0 ? 2147483648ULL : 2147483647ULL)) {
    return false;
  }
  value = static_cast<int32_t>(sign < 0 ? -static_cast<long long>(v) : static_cast<long long>(v));
  return true;
}

}  // namespace

std::string CheckTextToInteger(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int error = -1;
  const int32_t got = TextToInteger(text, error);
  int32_t expected = 0;
  const bool ok = ReferenceValue(text, expected);
  if (ok != (error == 0)) {
    return std::string("converts: ") + (error == 0 ? "yes" : "no") + ", reference: " +
           (ok ? "yes" : "no");
  }
  if (ok && got != expected) {
    return "value " + std::to_string(got) + ", reference " + std::to_string(expected);
  }
  return "";
}

}  // namespace fuzzcheck
