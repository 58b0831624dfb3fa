#include "fuzz/checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/key_script.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/options.h"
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

// Takes the fuzzer's bytes from the front: the choices first, then the bytes to parse.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  size_t Left() const { return size_ - at_; }
  std::string_view Rest() {
    const std::string_view rest(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A read boundary: where the bytes are cut, and how long the next read comes after (below the
// 1 s a sequence waits).
struct Cut {
  size_t at;
  int64_t delayNs;
};

constexpr int64_t kStartNs = 1'000'000'000'000;

struct Parsed {
  std::vector<pc::InputEvent> events;
  std::string problem;
};

// Feeds bytes in the pieces the cuts make, as a host would: each piece after its delay, or
// just before the parser's deadline when that comes sooner, so that nothing is given up between
// pieces. The deadline may be less than 1 s after the last byte only for a lone Esc (25 ms) or
// a paste (1 s after it began). Then the waits run out and nothing may be left.
Parsed FeedInPieces(pc::InputParser& parser, std::string_view bytes, std::vector<Cut> cuts,
                    int64_t& nowNs) {
  Parsed r;
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.at < b.at; });
  cuts.push_back({bytes.size(), 0});
  size_t from = 0;
  int64_t lastByteNs = nowNs;
  for (const Cut& cut : cuts) {
    const std::string_view piece = bytes.substr(from, cut.at - from);
    if (!piece.empty()) {
      parser.Feed(piece, nowNs, r.events);
      lastByteNs = nowNs;
    }
    from = cut.at;
    const int64_t deadline = parser.DeadlineNs();
    if (deadline == pc::kForever) {
      nowNs += cut.delayNs;
      continue;
    }
    // The wait counts from the last byte that came, however many empty reads since. A paste
    // has a deadline of its own, counted from its start.
    const bool afterEsc = from > 0 && bytes[from - 1] == '\x1b';
    if (parser.InPaste()) {
      if (deadline < lastByteNs) {
        r.problem = "a paste kept past its deadline";
      }
    } else if (deadline - lastByteNs < pc::InputParser::kEscTimeoutNs) {
      r.problem = "kept bytes given up after less than 25 ms";
    } else if (deadline - lastByteNs < pc::InputParser::kSequenceTimeoutNs && !afterEsc) {
      r.problem = "kept bytes other than a lone Esc given up after less than 1 s";
    }
    nowNs = std::min(nowNs + cut.delayNs, deadline - 1);
  }
  // A paste's deadline and then a sequence's may both run out.
  for (int k = 0; k < 2 && parser.DeadlineNs() != pc::kForever; ++k) {
    nowNs = parser.DeadlineNs();
    parser.Expire(nowNs, r.events);
  }
  if (r.problem.empty() && parser.DeadlineNs() != pc::kForever) {
    r.problem = "bytes still kept after the wait ran out";
  }
  return r;
}

Parsed Parse(pc::Charset charset, std::string_view bytes, const std::vector<Cut>& cuts,
             std::string* colorReply = nullptr) {
  pc::InputParser parser;
  parser.SetCharset(charset);
  parser.ExpectCursorColor(pc::kForever - 1);
  int64_t now = kStartNs;
  Parsed r = FeedInPieces(parser, bytes, cuts, now);
  if (colorReply != nullptr) {
    *colorReply = parser.CursorColorReply();
  }
  return r;
}

// How a control string's introducer and ST are sent: ESC and a byte, or the one 8-bit control
// that stands for them, raw (in Latin-1 and ASCII) or as its UTF-8 character (in UTF-8).
enum class ControlForm { kSevenBit, kEightBit };

std::string Control(pc::Charset charset, ControlForm form, char escForm) {
  if (form == ControlForm::kSevenBit) {
    return std::string("\x1b") + escForm;
  }
  const char c1 = static_cast<char>(escForm + 0x40);
  return charset == pc::Charset::kUtf8 ? std::string{'\xc2', c1} : std::string(1, c1);
}

// bytes, then a control string begun by introducer (its ESC form); the parser is at rest
// before it.
Parsed ParseWithString(pc::Charset charset, ControlForm form, std::string_view before,
                       char introducer, std::string_view body, std::string_view terminator,
                       std::string_view after, const std::vector<Cut>& cuts) {
  pc::InputParser parser;
  parser.SetCharset(charset);
  int64_t now = kStartNs;
  Parsed r = FeedInPieces(parser, before, {}, now);
  const std::string rest = Control(charset, form, introducer) + std::string(body) +
                           std::string(terminator) + std::string(after);
  std::vector<Cut> inRest;
  for (const Cut& cut : cuts) {
    inRest.push_back({cut.at % (rest.size() + 1), cut.delayNs});
  }
  Parsed tail = FeedInPieces(parser, rest, inRest, ++now);
  r.events.insert(r.events.end(), tail.events.begin(), tail.events.end());
  r.problem += tail.problem;
  return r;
}

// An answer to the cursor colour question, in 7 or 8 bits, inside a bracketed paste among
// pasted text: it is no answer (though the question is taken as asked and the answer as in
// time), and the paste gives what it gives with another string in its place.
std::string CheckPastedAnswer(pc::Charset charset, Reader& in, std::vector<Cut> cuts) {
  const uint8_t shape = in.Byte();
  const ControlForm form = (shape & 1) != 0 ? ControlForm::kEightBit : ControlForm::kSevenBit;
  const std::string terminator =
      (shape & 2) != 0 ? std::string("\a") : Control(charset, form, '\\');
  const std::string answer = Control(charset, form, ']') + "12;rgb:1234/5678/9abc" + terminator;
  const std::string title = Control(charset, form, ']') + "0;" + terminator;
  const uint8_t share = in.Byte();
  // The pasted text holds nothing that could end the paste or cut the answer short, and the
  // paste comes at once, as a terminal sends it.
  std::string text;
  for (const char c : in.Rest().substr(0, 2048)) {
    const auto b = static_cast<uint8_t>(c);
    if (b != 0x1B && b != 0x18 && b != 0x1A && b != 0x07 && (b < 0x80 || b >= 0xA0) && b != 0xC2) {
      text += c;
    }
  }
  const size_t at = share * (text.size() + 1) / 256;
  const std::string start = "\x1b[200~" + text.substr(0, at);
  const std::string end = text.substr(at) + "\x1b[201~";
  const std::string with = start + answer + end;
  for (Cut& cut : cuts) {
    cut.at = cut.at * (with.size() + 1) / 256;
    cut.delayNs = 0;
  }
  std::string reply;
  const Parsed parsed = Parse(charset, with, cuts, &reply);
  const Parsed plain = Parse(charset, start + title + end, {});
  if (!parsed.problem.empty() || !plain.problem.empty()) {
    return parsed.problem + plain.problem;
  }
  if (!reply.empty()) {
    return "an answer inside a paste was kept: " + reply;
  }
  if (parsed.events != plain.events) {
    return "an answer inside a paste gave events";
  }
  return ValidEvents(parsed.events);
}

}  // namespace

std::string CheckInputParser(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t choice = in.Byte();
  static constexpr pc::Charset kCharsets[] = {pc::Charset::kUtf8, pc::Charset::kLatin1,
                                              pc::Charset::kAscii, pc::Charset::kUtf8};
  const pc::Charset charset = kCharsets[choice & 3];
  const bool stringCase = (choice & 4) != 0;
  std::vector<Cut> cuts(in.Byte() % 8);
  for (Cut& cut : cuts) {
    cut.at = in.Byte();
    const int delay = in.Byte() << 8 | in.Byte();
    cut.delayNs = delay * (pc::InputParser::kSequenceTimeoutNs / 65536);
  }

  if (!stringCase) {
    const std::string_view bytes = in.Rest();
    for (Cut& cut : cuts) {
      cut.at = cut.at * (bytes.size() + 1) / 256;
    }
    const Parsed whole = Parse(charset, bytes, {});
    if (!whole.problem.empty()) {
      return whole.problem;
    }
    const Parsed pieces = Parse(charset, bytes, cuts);
    if (!pieces.problem.empty()) {
      return pieces.problem + " (in pieces)";
    }
    if (whole.events != pieces.events) {
      return "pieces give other events than the whole";
    }
    return ValidEvents(whole.events);
  }
  if ((choice & 8) != 0) {
    return CheckPastedAnswer(charset, in, cuts);
  }

  // A control string between two runs of bytes: its body, however long and however cut, gives
  // what an empty body gives, whether it is begun and ended in 7 or in 8 bits.
  static constexpr char kIntroducers[] = {']', 'P', '_', '^', 'X'};
  const uint8_t shape = in.Byte();
  const char introducer = kIntroducers[shape % 5];
  const ControlForm form = (shape & 128) != 0 ? ControlForm::kEightBit : ControlForm::kSevenBit;
  const std::string sevenBitEnd = (shape & 8) != 0 ? "\x1b\\" : "\a";
  const std::string terminator =
      (shape & 8) != 0 ? Control(charset, form, '\\') : std::string("\a");
  const int repeat = 1 << ((shape >> 4) & 7);
  const uint8_t beforeShare = in.Byte();
  const uint8_t bodyShare = in.Byte();
  const std::string_view rest = in.Rest();
  const size_t beforeSize = beforeShare * (rest.size() + 1) / 256;
  const size_t bodySize = bodyShare * (rest.size() - beforeSize + 1) / 256;
  std::string body;
  for (const char c : rest.substr(beforeSize, bodySize)) {
    // What ends a string cannot be in its body, ST's 8-bit byte included.
    if (c != '\a' && c != '\x1b' && c != '\x18' && c != '\x1a' && c != '\x9c') {
      body += c;
    }
  }
  std::string bodies;
  for (int k = 0; k < repeat; ++k) {
    bodies += body;
  }
  const std::string_view before = rest.substr(0, beforeSize);
  const std::string_view after = rest.substr(beforeSize + bodySize);
  // The reference: the string empty, begun and ended in 7 bits.
  const Parsed empty = ParseWithString(charset, ControlForm::kSevenBit, before, introducer, "",
                                       sevenBitEnd, after, {});
  const Parsed full =
      ParseWithString(charset, form, before, introducer, bodies, terminator, after, cuts);
  if (!empty.problem.empty() || !full.problem.empty()) {
    return empty.problem + full.problem;
  }
  if (empty.events != full.events) {
    return "a string's body gave events";
  }
  return ValidEvents(full.events);
}

namespace {

std::string CheckParsedOptions(const std::vector<std::string>& args) {
  const pc::ParsedOptions parsed = pc::ParseOptions(args);
  if (parsed.action != pc::OptionsAction::Error) {
    if (!parsed.error.empty()) {
      return "an error message without an error";
    }
    // The last value given is the one taken: each must be digits where numbers are.
    for (const std::string& arg : args) {
      const std::string_view a = arg;
      std::string_view digits;
      if (a.starts_with("--heap=")) {
        digits = a.substr(7);
      } else if (a.starts_with("--dos-version=")) {
        const std::string_view version = a.substr(14);
        const size_t dot = version.find('.');
        const std::string_view major = version.substr(0, dot);
        const std::string_view minor =
            dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
        if (major.empty() || minor.empty() ||
            major.find_first_not_of("0123456789") != std::string_view::npos ||
            minor.find_first_not_of("0123456789") != std::string_view::npos) {
          return "a version taken that is not digits.digits: " + arg;
        }
        continue;
      } else if (a.starts_with("--date=")) {
        const std::string_view date = a.substr(7);
        for (size_t k = 0; k < date.size(); ++k) {
          if ((k == 4 || k == 7) != (date[k] == '-') ||
              (k != 4 && k != 7 && (date[k] < '0' || date[k] > '9'))) {
            return "a date taken that is not AAAA-MM-DD: " + arg;
          }
        }
        continue;
      } else {
        continue;
      }
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return "a number taken that is not digits: " + arg;
      }
    }
    return "";
  }
  const std::string& error = parsed.error;
  if (error.empty()) {
    return "an error with no message";
  }
  if (error.size() > 160) {
    return "an error message of " + std::to_string(error.size()) + " characters";
  }
  for (const char c : error) {
    if (c < 0x20 || c > 0x7E) {
      return "an error message with byte " + std::to_string(static_cast<uint8_t>(c));
    }
  }
  return "";
}

}  // namespace

std::string CheckOptions(const uint8_t* data, size_t size) {
  // Arguments separated by NUL, as the kernel hands them over.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  if (std::string problem = CheckParsedOptions(args); !problem.empty()) {
    return problem;
  }
  // The same pieces as values of the options themselves, every one of them: the first byte
  // names the option, the second how many times the rest is repeated (up to 128 KB of it), so
  // that every option is tried with control characters, bytes above 7Fh and very long values.
  static constexpr std::string_view kOptions[] = {
      "--dos-version=", "--date=", "--heap=",   "--speaker-wav=", "--mono",      "--no-mouse",
      "--mute",         "--help",  "--version", "--keys=",        "--key-pace=", "--record=",
  };
  std::vector<std::string> valued;
  for (const std::string& piece : args) {
    if (piece.empty()) {
      continue;
    }
    std::string arg(kOptions[static_cast<uint8_t>(piece[0]) % std::size(kOptions)]);
    const std::string_view value =
        std::string_view(piece).substr(std::min<size_t>(2, piece.size()));
    const size_t repeat = piece.size() > 1 ? size_t{1} << (static_cast<uint8_t>(piece[1]) % 18) : 1;
    for (size_t k = 0; k < repeat && arg.size() + value.size() <= (128 << 10); ++k) {
      arg += value;
    }
    valued.push_back(std::move(arg));
  }
  return CheckParsedOptions(valued);
}

namespace {

using pc::ScriptStep;

// What a script types, as its user sees it: each key or click with the pause before it (pauses
// in a row add up, none is none at all), then the pause left at the end. How the steps are
// spelled (one pause or two, a run folded or not) does not count.
struct Typed {
  int64_t pauseMs = 0;
  ScriptStep step;
  bool operator==(const Typed&) const = default;
};

// A step may stand for a run of itself, where the syntax has a repeat form (a count).
template <typename Step>
int64_t Times(const Step& step) {
  if constexpr (requires { step.count; }) {
    return step.count;
  } else {
    return 1;
  }
}

template <typename Step>
Step Once(Step step) {
  if constexpr (requires { step.count; }) {
    step.count = 1;
  }
  return step;
}

std::vector<Typed> WhatIsTyped(const std::vector<ScriptStep>& steps) {
  std::vector<Typed> typed;
  int64_t pauseMs = 0;
  for (const ScriptStep& step : steps) {
    if (step.kind == ScriptStep::Kind::kPause) {
      pauseMs += step.pauseMs * Times(step);
      continue;
    }
    for (int64_t k = 0; k < Times(step); ++k) {
      typed.push_back({pauseMs, Once(step)});
      pauseMs = 0;
    }
  }
  ScriptStep end;
  end.kind = ScriptStep::Kind::kPause;
  typed.push_back({pauseMs, end});
  return typed;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 200)) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
  }
  return text.size() > 200 ? out + "..." : out;
}

std::string ValidSteps(const std::vector<ScriptStep>& steps) {
  for (const ScriptStep& step : steps) {
    if (Times(step) < 1) {
      return "a step typed " + std::to_string(Times(step)) + " times";
    }
    switch (step.kind) {
      case ScriptStep::Kind::kKey:
        if (step.key.ch == 0 && step.key.scan == 0) {
          return "a key with neither character nor scan code";
        }
        break;
      case ScriptStep::Kind::kClick:
        if (step.column < 1 || step.column > 80 || step.row < 1 || step.row > 25 ||
            (step.buttons != 1 && step.buttons != 2)) {
          return "a click off the screen or of no button";
        }
        break;
      case ScriptStep::Kind::kPause:
        if (step.pauseMs < 0 || step.pauseMs > pc::kMaxPauseMs) {
          return "a pause of " + std::to_string(step.pauseMs) + " ms";
        }
        break;
    }
  }
  return "";
}

// The script formatted from steps parses, to what they type, and formats to itself.
std::string CheckFormatted(const std::vector<ScriptStep>& steps,
                           const std::vector<Typed>& expected) {
  const std::string script = pc::FormatKeyScript(steps);
  const pc::ParsedKeyScript again = pc::ParseKeyScript(script);
  if (again.errorPosition != 0 || !again.error.empty()) {
    return "a formatted script refused at " + std::to_string(again.errorPosition) + " (" +
           again.error + "): " + Printable(script);
  }
  if (std::string problem = ValidSteps(again.steps); !problem.empty()) {
    return problem + " from the formatted " + Printable(script);
  }
  if (WhatIsTyped(again.steps) != expected) {
    return "a formatted script types something else: " + Printable(script);
  }
  if (const std::string twice = pc::FormatKeyScript(again.steps); twice != script) {
    return "formatted twice, a script changes: " + Printable(script) + " then " + Printable(twice);
  }
  return "";
}

// A step made up from the reader's bytes, in the ranges a script can give, and how many times
// in a row it comes.
ScriptStep MadeUpStep(Reader& in, size_t& times) {
  ScriptStep step;
  const uint8_t kind = in.Byte();
  const uint8_t a = in.Byte();
  const uint8_t b = in.Byte();
  times = (kind & 0x80) != 0 ? size_t{1} + in.Byte() : 1;
  switch (kind % 4) {
    case 0:
      step.key = pc::KeyForChar(a);
      break;
    case 1:
      // Any key at all, those without a name too.
      step.key = pc::Key{a, b};
      break;
    case 2:
      step.kind = ScriptStep::Kind::kClick;
      step.column = 1 + a % 80;
      step.row = 1 + b % 25;
      step.buttons = (kind & 0x40) != 0 ? 2 : 1;
      break;
    default:
      step.kind = ScriptStep::Kind::kPause;
      step.pauseMs = (kind & 0x40) != 0 ? pc::kMaxPauseMs - (a << 8 | b) : (a << 8 | b);
      break;
  }
  return step;
}

}  // namespace

std::string CheckKeyScript(const uint8_t* data, size_t size) {
  Reader in(data, size);
  if ((in.Byte() & 1) == 0) {
    const std::string_view script = in.Rest();
    const pc::ParsedKeyScript parsed = pc::ParseKeyScript(script);
    if (parsed.errorPosition == 0 && parsed.error.empty()) {
      if (std::string problem = ValidSteps(parsed.steps); !problem.empty()) {
        return problem + " from " + Printable(script);
      }
      return CheckFormatted(parsed.steps, WhatIsTyped(parsed.steps));
    }
    if (!parsed.steps.empty()) {
      return "steps left from a refused script";
    }
    // The place counts characters from 1: at most one past the last.
    const size_t characters =
        static_cast<size_t>(std::count_if(script.begin(), script.end(), [](char c) {
          return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
        }));
    if (parsed.errorPosition < 1 || parsed.errorPosition > characters + 1) {
      return "a refusal at place " + std::to_string(parsed.errorPosition) + " of " +
             std::to_string(characters) + " characters";
    }
    if (parsed.error.empty() || parsed.error.size() > 100) {
      return "a refusal's reason of " + std::to_string(parsed.error.size()) + " characters";
    }
    for (const char c : parsed.error) {
      if (c < 0x20 || c > 0x7E) {
        return "a refusal's reason with byte " + std::to_string(static_cast<uint8_t>(c));
      }
    }
    return "";
  }
  // Steps from the bytes: the keys the syntax cannot name are left out, the rest typed alike.
  std::vector<ScriptStep> steps;
  std::vector<ScriptStep> named;
  while (in.Left() > 0 && steps.size() < 20000) {
    size_t times = 1;
    const ScriptStep step = MadeUpStep(in, times);
    const bool hasName = !pc::FormatKeyScript({step}).empty();
    for (size_t k = 0; k < times; ++k) {
      steps.push_back(step);
      if (hasName) {
        named.push_back(step);
      }
    }
  }
  // A key is typed as the syntax names it: what its name parses to.
  for (ScriptStep& step : named) {
    if (step.kind == ScriptStep::Kind::kKey) {
      const pc::ParsedKeyScript one = pc::ParseKeyScript(pc::FormatKeyScript({step}));
      if (one.steps.size() != 1) {
        return "a key's name does not parse to one key: " + Printable(pc::FormatKeyScript({step}));
      }
      step = one.steps[0];
    }
  }
  return CheckFormatted(steps, WhatIsTyped(named));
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
    return std::string("converts: ") + (error == 0 ? "yes" : "no") +
           ", reference: " + (ok ? "yes" : "no");
  }
  if (ok && got != expected) {
    return "value " + std::to_string(got) + ", reference " + std::to_string(expected);
  }
  return "";
}

int RunCheck(std::string (*check)(const uint8_t*, size_t), const uint8_t* data, size_t size) {
  const std::string problem = check(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace fuzzcheck
