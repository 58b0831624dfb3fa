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
  why = "nombre desconocido";
  return false;
}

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
    for (const std::string_view set : {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789"}) {
      for (const char x : set) {
        if (AltKey(static_cast<uint8_t>(x)) == key) {
          return std::string("{Alt+") + x + "}";
        }
      }
    }
    return "";  // no name for it
  }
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

TypistState& T() {
  return M().typist;
}

void EndScript() {
  TypistState& t = T();
  t.steps.clear();
  t.next = 0;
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
  int64_t pauseMs = 0;
  for (size_t k = t.next; k < t.steps.size() && t.steps[k].kind == ScriptStep::Kind::kPause; ++k) {
    pauseMs += t.steps[k].pauseMs;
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
      t.typed.push_back(t.steps[t.next++]);
    }
    const ScriptStep step = t.steps[t.next++];
    t.typed.push_back(step);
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
      if (!ParseName(name, step, why)) {
        return fail(position, why);
      }
      r.steps.push_back(step);
      position += Characters(script.substr(i, close + 1 - i));
      i = close + 1;
      continue;
    }
    size_t next = i;
    const int32_t cp = DecodeUtf8(script, next);
    if (cp < 0) {
      return fail(position, "UTF-8 no valido");
    }
    if (cp < 0x20 || cp == 0x7F) {
      return fail(position, "caracter de control (las teclas sin caracter van entre llaves)");
    }
    if (cp < 0x80) {
      r.steps.push_back(KeyStep(KeyForChar(static_cast<uint8_t>(cp))));
    } else {
      const int b = UnicodeToCp437(static_cast<char32_t>(cp));
      if (b < 0x80) {
        return fail(position, "caracter que la pagina de codigos 437 no tiene");
      }
      // As a terminal's keyboard gives a character with no key of its own.
      r.steps.push_back(KeyStep(Key{static_cast<uint8_t>(b), 0}));
    }
    i = next;
    ++position;
  }
  return r;
}

std::string FormatKeyScript(const std::vector<ScriptStep>& steps) {
  std::string out;
  for (const ScriptStep& step : steps) {
    switch (step.kind) {
      case ScriptStep::Kind::kKey:
        out += FormatKey(step.key);
        break;
      case ScriptStep::Kind::kClick:
        out += (step.buttons == 2 ? "{right " : "{click ") + std::to_string(step.column) + "," +
               std::to_string(step.row) + "}";
        break;
      case ScriptStep::Kind::kPause:
        out += "{pause " + std::to_string(step.pauseMs) + "}";
        break;
    }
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
  t.paceNs = static_cast<int64_t>(paceMs) * 1'000'000;
  t.asked = false;
  t.releasePending = false;
}

bool KeyScriptActive() {
  const TypistState& t = T();
  return t.releasePending || t.next < t.steps.size();
}

std::string TypedScript() {
  return FormatKeyScript(T().typed);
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
  T().typed.push_back(KeyStep(key));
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
    t.typed.push_back(step);
  }
}

}  // namespace typist

}  // namespace pc
