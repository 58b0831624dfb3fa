#include "platform/pc/key_script.h"

#include <algorithm>
#include <array>

#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/options.h"

namespace pc {
namespace {

struct NamedKey {
  std::string_view name;
  Key key;
};

// Searched both ways: ParseName goes by name, FormatKey by scan code for keys whose character is
// 0. An entry with a character also needs a case in FormatKey's switch to be written back by name.
constexpr std::array<NamedKey, 9> kNamedKeys = {{
    {"Enter", {13, 28}},
    {"Esc", {27, 1}},
    {"Backspace", {8, 14}},
    {"Tab", {9, 15}},
    {"Delete", {0, scan::kDelete}},
    {"F1", {0, scan::kF1}},
    {"F2", {0, scan::kF2}},
    {"F3", {0, scan::kF3}},
    {"F4", {0, scan::kF4}},
}};

// Alt with the two keys right of the top row's digits: the BIOS gives them scan codes 130, 131.
constexpr Key kAltMinus{0, 130};
constexpr Key kAltEquals{0, 131};

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

// Characters of UTF-8 text: every byte but the continuation bytes.
size_t Characters(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

ScriptStep KeyStep(Key key) {
  ScriptStep step;
  step.key = key;
  return step;
}

// The key that types the character cp; false with the reason when no key types it.
bool CharacterStep(int32_t cp, ScriptStep& step, std::string& why) {
  if (cp < 0) {
    why = "UTF-8 no valido";
    return false;
  }
  if (cp < 0x20 || cp == 0x7F) {
    why = "caracter de control (las teclas sin caracter van entre llaves)";
    return false;
  }
  if (cp < 0x80) {
    step = KeyStep(KeyForChar(static_cast<uint8_t>(cp)));
    return true;
  }
  const int b = UnicodeToCp437(static_cast<char32_t>(cp));
  if (b < 0x80) {
    why = "caracter que la pagina de codigos 437 no tiene";
    return false;
  }
  // As a terminal's keyboard gives a character with no key of its own.
  step = KeyStep(Key{static_cast<uint8_t>(b), 0});
  return true;
}

// The name between braces; false with the reason when it names nothing.
bool ParseName(std::string_view name, ScriptStep& step, std::string& why) {
  for (const NamedKey& named : kNamedKeys) {
    if (SameNoCase(name, named.name)) {
      step = KeyStep(named.key);
      return true;
    }
  }
  if (StartsNoCase(name, "Ctrl+") && name.size() == 6) {
    const char c = Upper(name[5]);
    if (c >= 'A' && c <= 'Z') {
      step = KeyStep(KeyForChar(static_cast<uint8_t>(c - 'A' + 1)));
      return true;
    }
  }
  if (StartsNoCase(name, "Alt+") && name.size() == 5) {
    const char c = Upper(name[4]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      step = KeyStep(AltKey(static_cast<uint8_t>(c)));
      return true;
    }
    if (c == '-' || c == '=') {
      step = KeyStep(c == '-' ? kAltMinus : kAltEquals);
      return true;
    }
  }
  for (const auto& [word, buttons] : {std::pair{"click ", 1}, std::pair{"right ", 2}}) {
    if (!StartsNoCase(name, word)) {
      continue;
    }
    const std::string_view place = name.substr(6);
    const size_t comma = place.find(',');
    long long column = 0, row = 0;
    if (comma == std::string_view::npos || !ParseDecimal(place.substr(0, comma), 1000, column) ||
        !ParseDecimal(place.substr(comma + 1), 1000, row)) {
      why = "se esperaba {click COLUMNA,FILA} o {right COLUMNA,FILA}";
      return false;
    }
    if (column < 1 || column > 80 || row < 1 || row > 25) {
      why = "celda fuera de la pantalla (columnas 1 a 80, filas 1 a 25)";
      return false;
    }
    step = ScriptStep{};
    step.kind = ScriptStep::Kind::kClick;
    step.column = static_cast<int>(column);
    step.row = static_cast<int>(row);
    step.buttons = buttons;
    return true;
  }
  if (StartsNoCase(name, "pause ")) {
    long long ms = 0;
    if (!ParseDecimal(name.substr(6), kMaxPauseMs, ms)) {
      why = "se esperaba {pause MS}, de 0 a 3600000 ms";
      return false;
    }
    step = ScriptStep{};
    step.kind = ScriptStep::Kind::kPause;
    step.pauseMs = ms;
    return true;
  }
  // A character by itself, for its repeat form ({x*20}).
  size_t next = 0;
  const int32_t cp = DecodeUtf8(name, next);
  if (!name.empty() && next == name.size() && cp != '{' && cp != '}') {
    return CharacterStep(cp, step, why);
  }
  why = "nombre desconocido";
  return false;
}

// A name with its count: NAME*N types NAME N times.
bool ParseRepeated(std::string_view name, ScriptStep& step, std::string& why) {
  const size_t star = name.rfind('*');
  if (star == std::string_view::npos || star == 0 || star + 1 == name.size() ||
      name.find_first_not_of("0123456789", star + 1) != std::string_view::npos) {
    return ParseName(name, step, why);
  }
  long long count = 0;
  if (!ParseDecimal(name.substr(star + 1), kMaxRepeat, count) || count < 1) {
    why = "se esperaba {NOMBRE*VECES}, de 1 a 9999 veces";
    return false;
  }
  if (!ParseName(name.substr(0, star), step, why)) {
    return false;
  }
  step.count = static_cast<int>(count);
  return true;
}

// Gives the script text for a key, or an empty string when it has none. FormatKeyScript then adds
// nothing, so such a key is missing from the written script.
std::string FormatKey(Key key) {
  const uint8_t c = key.ch;
  if (c == 0) {
    for (const NamedKey& named : kNamedKeys) {
      if (named.key.ch == 0 && named.key.scan == key.scan) {
        return "{" + std::string(named.name) + "}";
      }
    }
    if (key == kAltMinus) {
      return "{Alt+-}";
    }
    if (key == kAltEquals) {
      return "{Alt+=}";
    }
    // Runs AltKey forwards over the letters and digits until one matches, so no reverse table has
    // to be kept in step with it.
    for (const std::string_view set : {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789"}) {
      for (const char x : set) {
        if (AltKey(static_cast<uint8_t>(x)) == key) {
          return std::string("{Alt+") + x + "}";
        }
      }
    }
    return "";  // no name for it
  }
  // These come before the Ctrl range below because 8, 9 and 13 lie within it: character 13 is
  // written {Enter}, not {Ctrl+M}. Braces are doubled so that they parse back as characters.
  switch (c) {
    case 8:
      return "{Backspace}";
    case 9:
      return "{Tab}";
    case 13:
      return "{Enter}";
    case 27:
      return "{Esc}";
    case '{':
      return "{{";
    case '}':
      return "}}";
    default:
      break;
  }
  if (c <= 26) {
    return std::string("{Ctrl+") + static_cast<char>('A' + c - 1) + "}";
  }
  if (c < 0x20 || c == 0x7F) {
    return "";
  }
  if (c < 0x80) {
    return std::string(1, static_cast<char>(c));
  }
  return std::string(Cp437ToUtf8(c));
}

// One step, once.
std::string FormatStep(const ScriptStep& step) {
  switch (step.kind) {
    case ScriptStep::Kind::kKey:
      return FormatKey(step.key);
    case ScriptStep::Kind::kClick:
      return (step.buttons == 2 ? "{right " : "{click ") + std::to_string(step.column) + "," +
             std::to_string(step.row) + "}";
    case ScriptStep::Kind::kPause:
      return "{pause " + std::to_string(step.pauseMs) + "}";
  }
  return "";
}

// A step count times in a row: in the repeat form where that is shorter.
std::string FormatRun(const ScriptStep& step, int64_t count) {
  const std::string once = FormatStep(step);
  std::string out;
  if (once.empty() || once == "{{" || once == "}}") {
    for (int64_t k = 0; k < count; ++k) {
      out += once;
    }
    return out;
  }
  const std::string name = once.front() == '{' ? once.substr(1, once.size() - 2) : once;
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, kMaxRepeat);
    const std::string folded = "{" + name + "*" + std::to_string(n) + "}";
    if (folded.size() < once.size() * static_cast<size_t>(n)) {
      out += folded;
    } else {
      for (int64_t k = 0; k < n; ++k) {
        out += once;
      }
    }
    count -= n;
  }
  return out;
}

TypistState& T() {
  return M().typist;
}

// Adds a step to the typed script, when the host keeps it: to the last run when it repeats it.
void Record(const ScriptStep& step) {
  TypistState& t = T();
  if (!t.keepTyped || t.typedTooLong) {
    return;
  }
  ScriptStep one = step;
  one.count = t.typedLast.count;
  // The braces have no repeat form: each is a run of its own.
  const bool brace =
      step.kind == ScriptStep::Kind::kKey && (step.key.ch == '{' || step.key.ch == '}');
  if (t.typedLast.count > 0 && one == t.typedLast && !brace &&
      t.typedLast.count + step.count <= kMaxRepeat) {
    t.typedLast.count += step.count;
    return;
  }
  if (t.typedLast.count > 0) {
    t.typedText += FormatRun(t.typedLast, t.typedLast.count);
  }
  t.typedLast = step;
  // A run's text is never longer than its repeat form, {pause 3600000*9999} at the longest:
  // with room for that, the script with its last run is within the limit.
  constexpr size_t kLongestRun = 24;
  if (t.typedText.size() + kLongestRun > kMaxTypedScript) {
    t.typedTooLong = true;
    std::string().swap(t.typedText);
    t.typedLast.count = 0;
  }
}

void EndScript() {
  TypistState& t = T();
  t.steps.clear();
  t.next = 0;
  t.repeated = 0;
  t.asked = false;
  if (t.releasePending) {
    t.releasePending = false;
    SetMouseState(M().mouse.x, M().mouse.y, 0);
  }
}

// When the next step falls due: the pace and the pauses before it after the program asked; a
// click's release at once.
int64_t DueNs() {
  const TypistState& t = T();
  if (t.releasePending) {
    return t.askedNs;
  }
  // Summed up to some 30 years, which no run lasts.
  constexpr int64_t kLongestWaitMs = 1'000'000'000'000;
  int64_t pauseMs = 0;
  for (size_t k = t.next; k < t.steps.size() && t.steps[k].kind == ScriptStep::Kind::kPause; ++k) {
    pauseMs = std::min(pauseMs + t.steps[k].pauseMs * t.steps[k].count, kLongestWaitMs);
  }
  return t.askedNs + t.paceNs + pauseMs * 1'000'000;
}

void TypeNext() {
  TypistState& t = T();
  t.asked = false;
  if (t.releasePending) {
    t.releasePending = false;
    SetMouseState(M().mouse.x, M().mouse.y, 0);
  } else {
    while (t.steps[t.next].kind == ScriptStep::Kind::kPause) {
      Record(t.steps[t.next++]);
    }
    ScriptStep step = t.steps[t.next];
    if (++t.repeated == step.count) {
      ++t.next;
      t.repeated = 0;
    }
    step.count = 1;
    Record(step);
    if (step.kind == ScriptStep::Kind::kKey) {
      M().keys.push_back(step.key);
    } else {
      SetMouseState(8 * (step.column - 1), 8 * (step.row - 1), step.buttons);
      t.releasePending = M().mouse.present;
    }
  }
  if (t.next == t.steps.size() && !t.releasePending) {
    t.steps.clear();
    t.next = 0;
  }
}

}  // namespace

ParsedKeyScript ParseKeyScript(std::string_view script) {
  ParsedKeyScript r;
  auto fail = [&r](size_t at, std::string why) {
    r.steps.clear();
    r.errorPosition = at;
    r.error = std::move(why);
    return r;
  };
  size_t i = 0;
  size_t position = 1;
  while (i < script.size()) {
    const char c = script[i];
    const bool doubled = i + 1 < script.size() && script[i + 1] == c;
    if ((c == '{' || c == '}') && doubled) {
      r.steps.push_back(KeyStep(KeyForChar(static_cast<uint8_t>(c))));
      i += 2;
      position += 2;
      continue;
    }
    if (c == '}') {
      return fail(position, "llave de cierre sin abrir (}} escribe una)");
    }
    if (c == '{') {
      const size_t close = script.find_first_of("{}", i + 1);
      if (close == std::string_view::npos || script[close] != '}') {
        return fail(position, "llave sin cerrar ({{ escribe una)");
      }
      const std::string_view name = script.substr(i + 1, close - i - 1);
      ScriptStep step;
      std::string why;
      if (!ParseRepeated(name, step, why)) {
        return fail(position, why);
      }
      r.steps.push_back(step);
      position += Characters(script.substr(i, close + 1 - i));
      i = close + 1;
      continue;
    }
    size_t next = i;
    ScriptStep step;
    std::string why;
    if (!CharacterStep(DecodeUtf8(script, next), step, why)) {
      return fail(position, why);
    }
    r.steps.push_back(step);
    i = next;
    ++position;
  }
  return r;
}

std::string FormatKeyScript(const std::vector<ScriptStep>& steps) {
  std::string out;
  for (size_t k = 0; k < steps.size();) {
    // A run is of steps spelled alike: two keys of one name (another scan code) fold too, and
    // so do those with only keys that have no name between them, which are left out.
    const ScriptStep& step = steps[k];
    const std::string once = FormatStep(step);
    int64_t count = 0;
    for (; k < steps.size(); ++k) {
      const std::string each = FormatStep(steps[k]);
      if (each.empty() && !once.empty()) {
        continue;
      }
      if (each != once) {
        break;
      }
      count += steps[k].count;
    }
    out += FormatRun(step, count);
  }
  return out;
}

void StartKeyScript(std::string_view script, int paceMs) {
  ParsedKeyScript parsed = ParseKeyScript(script);
  // Pauses at the end wait for nothing.
  while (!parsed.steps.empty() && parsed.steps.back().kind == ScriptStep::Kind::kPause) {
    parsed.steps.pop_back();
  }
  TypistState& t = T();
  t.steps = std::move(parsed.steps);
  t.next = 0;
  t.repeated = 0;
  t.keepTyped = M().options.keepTyped;
  t.paceNs = static_cast<int64_t>(paceMs) * 1'000'000;
  t.asked = false;
  t.releasePending = false;
}

bool KeyScriptActive() {
  const TypistState& t = T();
  // A click as the last step keeps the script active until its button is released.
  return t.releasePending || t.next < t.steps.size();
}

std::string TypedScript() {
  const TypistState& t = T();
  return t.typedText + (t.typedLast.count > 0 ? FormatRun(t.typedLast, t.typedLast.count) : "");
}

bool TypedScriptTooLong() {
  return T().typedTooLong;
}

namespace typist {

void AwaitKey() {
  if (!KeyScriptActive()) {
    WaitFor(NextTickNs(), true);
    return;
  }
  TypistState& t = T();
  // While the host cannot show the screen, nobody could follow: the script waits, and its pace
  // starts again from the first asking once the screen shows.
  if (!M().screenShown) {
    t.asked = false;
    WaitFor(NextTickNs(), true);
    return;
  }
  if (!t.asked) {
    t.asked = true;
    t.askedNs = NowNs();
  }
  const int64_t due = DueNs();
  if (NowNs() < due) {
    WaitFor(std::min(due, NextTickNs()), true);
    // A key or a press of the user's during the wait has ended the script; anything else that
    // woke it leaves the step for the next asking.
    if (!KeyScriptActive() || NowNs() < due || !M().screenShown) {
      return;
    }
  }
  TypeNext();
}

void UserKey(Key key) {
  EndScript();
  Record(KeyStep(key));
}

void UserMouse(int x, int y, int buttons) {
  TypistState& t = T();
  const int before = t.userButtons;
  t.userButtons = buttons;
  if ((buttons & ~before) != 0) {
    EndScript();
  }
  // What the program can take for a click: one button alone, newly so.
  if ((buttons == 1 || buttons == 2) && buttons != before) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::kClick;
    step.column = std::clamp(x / 8 + 1, 1, 80);
    step.row = std::clamp(y / 8 + 1, 1, 25);
    step.buttons = buttons;
    Record(step);
  }
}

}  // namespace typist

}  // namespace pc
