#include "platform/pc/options.h"

#include <algorithm>
#include <string_view>

#include "platform/pc/key_script.h"

namespace pc {
namespace {

bool ValidDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1980 || y > 2099 || m < 1 || m > 12 || d < 1) {
    return false;
  }
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

std::string UsageText() {
  return "Uso: calculadora [opciones]\n"
         "Opciones del PC emulado:\n"
         "  --dos-version=MAYOR.MENOR  version de DOS que se informa (por omision 7.10)\n"
         "  --date=AAAA-MM-DD          fecha del PC (por omision, hoy)\n"
         "  --heap=BYTES               memoria libre del programa (por omision 524288)\n"
         "  --mono                     adaptador monocromo (modo de video 7)\n"
         "  --no-mouse                 sin raton\n"
         "  --mute                     sin tarjeta de sonido\n"
         "  --speaker-wav=FICHERO      graba el altavoz en un WAV de 48 kHz, mono, 16 bits\n"
         "  --keys=GUION               teclea el guion, p. ej. 1{Enter}; cada tecla cuando el\n"
         "                             programa la pide\n"
         "  --key-pace=MS              espera antes de cada tecla del guion (por omision 150)\n"
         "  --record=FICHERO.cast      graba la pantalla en un fichero asciicast v2\n"
         "  --registers                muestra AX y los indicadores de cada paso junto a la\n"
         "                             pantalla, si el terminal tiene sitio\n"
         "  --version                  muestra la version y termina\n"
         "  --help                     muestra esta ayuda y termina\n";
}

std::string VersionText() {
  return "calculadora " CALC_VERSION
         "\n"
         "Licencia MIT. Copyright (c) Los autores de Calculadora Basica.\n";
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions r;
  auto fail = [&r](std::string_view option, std::string_view value) {
    r.action = OptionsAction::Error;
    r.error =
        "calculadora: valor no valido para " + std::string(option) + ": " + QuotedArgument(value);
    return r;
  };
  for (const std::string& arg : args) {
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? arg.substr(eq + 1) : "";
    auto noValue = [&]() { return !hasValue; };
    if (name == "--help" && noValue()) {
      r.action = OptionsAction::Help;
    } else if (name == "--version" && noValue()) {
      if (r.action == OptionsAction::Run) {
        r.action = OptionsAction::Version;
      }
    } else if (name == "--mono" && noValue()) {
      r.options.mono = true;
    } else if (name == "--no-mouse" && noValue()) {
      r.options.mouse = false;
    } else if (name == "--mute" && noValue()) {
      r.options.mute = true;
    } else if (name == "--registers" && noValue()) {
      r.options.registers = true;
    } else if (name == "--dos-version" && hasValue) {
      const size_t dot = value.find('.');
      long long major = 0, minor = 0;
      if (dot == std::string::npos || !ParseDecimal(value.substr(0, dot), 255, major) ||
          !ParseDecimal(value.substr(dot + 1), 255, minor)) {
        return fail("--dos-version", value);
      }
      r.options.dosVersion = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
    } else if (name == "--date" && hasValue) {
      long long y = 0, m = 0, d = 0;
      if (value.size() != 10 || value[4] != '-' || value[7] != '-' ||
          !ParseDecimal(value.substr(0, 4), 9999, y) || !ParseDecimal(value.substr(5, 2), 99, m) ||
          !ParseDecimal(value.substr(8, 2), 99, d) ||
          !ValidDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d))) {
        return fail("--date", value);
      }
      r.options.fixedDate = true;
      r.options.year = static_cast<int>(y);
      r.options.month = static_cast<int>(m);
      r.options.day = static_cast<int>(d);
    } else if (name == "--heap" && hasValue) {
      long long bytes = 0;
      if (!ParseDecimal(value, 655360, bytes)) {
        return fail("--heap", value);
      }
      r.options.heapBytes = static_cast<int32_t>(bytes);
    } else if (name == "--keys" && hasValue) {
      const ParsedKeyScript script = ParseKeyScript(value);
      if (!script.error.empty()) {
        fail("--keys", value);
        r.error += " en la posicion " + std::to_string(script.errorPosition) + ": " + script.error;
        return r;
      }
      r.options.keys = value;
    } else if (name == "--key-pace" && hasValue) {
      long long ms = 0;
      if (!ParseDecimal(value, 60000, ms)) {
        return fail("--key-pace", value);
      }
      r.options.keyPaceMs = static_cast<int>(ms);
    } else if (name == "--record" && hasValue) {
      if (value.empty()) {
        return fail("--record", value);
      }
      r.options.record = value;
    } else if (name == "--speaker-wav" && hasValue) {
      if (value.empty()) {
        return fail("--speaker-wav", value);
      }
      r.options.speakerWav = value;
    } else {
      r.action = OptionsAction::Error;
      r.error = "calculadora: opcion desconocida o mal formada: " + QuotedArgument(arg);
      return r;
    }
  }
  return r;
}

bool ParseDecimal(std::string_view text, long long max, long long& value) {
  if (text.empty()) {
    return false;
  }
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = std::min(value * 10 + (c - '0'), max + 1);
  }
  return value <= max;
}

std::string PrintableText(std::string_view text, size_t maxChars, bool* cut) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  if (cut != nullptr) {
    *cut = false;
  }
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    std::string piece;
    switch (c) {
      case '\n':
        piece = "\\n";
        break;
      case '\t':
        piece = "\\t";
        break;
      case '\r':
        piece = "\\r";
        break;
      case '\\':
        piece = "\\\\";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          piece = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        } else {
          piece = std::string(1, ch);
        }
    }
    if (shown.size() + piece.size() > maxChars) {
      if (cut != nullptr) {
        *cut = true;
      }
      return shown;
    }
    shown += piece;
  }
  return shown;
}

std::string QuotedArgument(std::string_view arg) {
  constexpr size_t kShownChars = 64;
  bool cut = false;
  const std::string shown = PrintableText(arg, kShownChars, &cut);
  return "'" + shown + "'" + (cut ? "..." : "");
}

std::string PrintablePath(std::string_view path) {
  constexpr size_t kShownChars = 200;
  bool cut = false;
  const std::string shown = PrintableText(path, kShownChars, &cut);
  return shown + (cut ? "..." : "");
}

}  // namespace pc
