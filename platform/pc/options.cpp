#include "platform/pc/options.h"

#include <charconv>

namespace pc {
namespace {

bool ParseInt(std::string_view text, long long& value) {
  if (text.empty()) {
    return false;
  }
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc{} && p == end;
}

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
         "  --version                  muestra la version y termina\n"
         "  --help                     muestra esta ayuda y termina\n";
}

std::string VersionText() {
  return "calculadora " CALC_VERSION "\n"
         "Licencia MIT. Copyright (c) Los autores de Calculadora Basica.\n";
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions r;
  auto fail = [&r](const std::string& message) {
    r.action = OptionsAction::Error;
    r.error = message;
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
    } else if (name == "--dos-version" && hasValue) {
      const size_t dot = value.find('.');
      long long major = -1, minor = -1;
      if (dot == std::string::npos || !ParseInt(value.substr(0, dot), major) ||
          !ParseInt(value.substr(dot + 1), minor) || major < 0 || major > 255 || minor < 0 ||
          minor > 255 || value[0] == '+' || value[dot + 1] == '+' || value[0] == '-') {
        return fail("calculadora: valor no valido para --dos-version: '" + value + "'");
      }
      r.options.dosVersion = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
    } else if (name == "--date" && hasValue) {
      long long y = 0, m = 0, d = 0;
      if (value.size() != 10 || value[4] != '-' || value[7] != '-' ||
          !ParseInt(value.substr(0, 4), y) || !ParseInt(value.substr(5, 2), m) ||
          !ParseInt(value.substr(8, 2), d) ||
          !ValidDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d))) {
        return fail("calculadora: valor no valido para --date: '" + value + "'");
      }
      r.options.fixedDate = true;
      r.options.year = static_cast<int>(y);
      r.options.month = static_cast<int>(m);
      r.options.day = static_cast<int>(d);
    } else if (name == "--heap" && hasValue) {
      long long bytes = -1;
      if (!ParseInt(value, bytes) || bytes < 0 || bytes > 655360) {
        return fail("calculadora: valor no valido para --heap: '" + value + "'");
      }
      r.options.heapBytes = static_cast<int32_t>(bytes);
    } else if (name == "--speaker-wav" && hasValue) {
      if (value.empty()) {
        return fail("calculadora: valor no valido para --speaker-wav: ''");
      }
      r.options.speakerWav = value;
    } else {
      return fail("calculadora: opcion desconocida o mal formada: '" + arg + "'");
    }
  }
  return r;
}

}  // namespace pc
