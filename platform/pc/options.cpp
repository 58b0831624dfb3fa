/*
 * Turns the argument list into an Options record plus an action, and builds the text shown for
 * help, version and errors. ParseOptions makes one pass from left to right, hands numbers to
 * ParseDecimal and key scripts to ParseKeyScript, and stops at the first bad argument with one
 * message. User text reaches these messages through QuotedArgument, which wraps PrintableText so
 * that control bytes and long values cannot break the line. The functions keep no state between
 * calls, and files named by options are only recorded here, not opened.
 */
#include "platform/pc/options.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/pc/cp437.h"
#include "platform/pc/key_script.h"

namespace pc {
namespace {

// The longest message about an option: one line of a terminal, twice.
constexpr size_t kMaxErrorChars = 160;

// The month is tested before it indexes kDays, so the order of the checks matters. For 2024-02-29
// the limit is 28 + 1 = 29 and the date passes; for 2023-02-29 it stays 28 and the date is
// refused.
bool ValidDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1980 || y > 2099 || m < 1 || m > 12 || d < 1) {
    return false;
  }
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

std::string UsageText(bool utf8) {
  const std::string text =
      "Uso: calculadora [OPCIÓN]...\n"
      "Calculadora Básica: suma, resta, multiplica y divide enteros de 16 bits como lo\n"
      "hace el procesador, en un PC emulado con pantalla de texto.\n"
      "\n"
      "Opciones del PC emulado:\n"
      "  --dos-version=MAYOR.MENOR  versión de DOS que se informa (por omisión 7.10)\n"
      "  --date=AAAA-MM-DD          fecha del PC (por omisión, hoy)\n"
      "  --heap=BYTES               memoria libre del programa (por omisión 524288)\n"
      "  --mono                     adaptador monocromo (modo de vídeo 7)\n"
      "  --no-mouse                 sin ratón\n"
      "  --mute                     sin tarjeta de sonido\n"
      "  --speaker-wav=FICHERO      graba el altavoz en un WAV de 48 kHz, mono, 16 bits\n"
      "  --keys=GUION               teclea el guion, p. ej. 1{Enter}; cada tecla cuando el\n"
      "                             programa la pide\n"
      "  --key-pace=MS              espera antes de cada tecla del guion (por omisión 150)\n"
      "  --record=FICHERO.cast      graba la pantalla en un fichero asciicast v2\n"
      "  --hold                     al terminar, espera una tecla antes de cerrar la ventana\n"
      "  --registers                muestra AX y los indicadores de cada paso junto a la\n"
      "                             pantalla, si el terminal tiene sitio\n"
      "  -V, --version              muestra la versión y termina\n"
      "  -h, --help                 muestra esta ayuda y termina\n"
      "El valor de una opción puede ir también aparte: --date 2024-03-15.\n"
      "\n"
      "Teclas: 1 a 4 eligen la operación, F1 a F4 las fórmulas y el programa, Esc en el\n"
      "menú termina. Para salir desde cualquier pantalla, pulse Ctrl-C tres veces\n"
      "seguidas (en dos segundos); una sola es una tecla más del PC y no hace nada.\n"
      "\n"
      "Manual: man calculadora\n"
      "Informe de errores: autor@calculadora.example.org\n";
  // A replaced letter becomes exactly one ASCII character, so the columns of the help line up the
  // same in both forms.
  return utf8 ? text : WithoutAccents(text);
}

// Works on bytes: ASCII is copied, a sequence found in the table gives its substitute, and
// anything else gives a single '?'.
std::string WithoutAccents(std::string_view utf8) {
  static constexpr struct {
    const char* from;
    char to;
  } kLetters[] = {{"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ü", 'u'},
                  {"ñ", 'n'}, {"Á", 'A'}, {"É", 'E'}, {"Í", 'I'}, {"Ó", 'O'}, {"Ú", 'U'},
                  {"Ü", 'U'}, {"Ñ", 'N'}, {"¿", '?'}, {"¡", '!'}, {"×", 'x'}};
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out += utf8[i++];
      continue;
    }
    char to = '?';
    size_t length = 1;
    for (const auto& letter : kLetters) {
      if (utf8.substr(i).starts_with(letter.from)) {
        to = letter.to;
        length = std::string_view(letter.from).size();
      }
    }
    // An unlisted character is skipped whole by stepping over its continuation bytes (10xxxxxx). A
    // three-byte sign such as E2 82 AC takes length from 1 to 3 and gives one '?', not three. The
    // listed "¿" also gets here, but its two bytes are already counted and the loop normally stops
    // at once.
    if (to == '?') {
      while (i + length < utf8.size() &&
             (static_cast<unsigned char>(utf8[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
    }
    out += to;
    i += length;
  }
  return out;
}

std::string VersionText() {
  // CALC_VERSION has to be a string literal, since it is joined to its neighbours at compile time.
  return "calculadora " CALC_VERSION
         "\n"
         "Licencia MIT. Copyright (c) Los autores de Calculadora Basica.\n";
}

// When an option is repeated the last value wins. Options read before an error stay in the result,
// but action is then Error.
ParsedOptions ParseOptions(const std::vector<std::string>& args, bool utf8) {
  ParsedOptions r;
  auto fail = [&r, utf8](std::string_view option, std::string_view value) {
    r.action = OptionsAction::Error;
    r.error = "calculadora: valor no valido para " + std::string(option) + ": " +
              QuotedArgument(value, utf8);
    return r;
  };
  // The options that take a value, as --name=VALUE or as --name VALUE, and the longest value
  // each takes (0: a file's name, which has the system's own limit).
  static constexpr struct {
    std::string_view name;
    size_t longest;
  } kWithValue[] = {{"--dos-version", kMaxShortValue}, {"--date", kMaxShortValue},
                    {"--heap", kMaxShortValue},        {"--keys", kMaxKeysValue},
                    {"--key-pace", kMaxShortValue},    {"--record", 0},
                    {"--speaker-wav", 0}};
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    const size_t eq = arg.find('=');
    // Only the first '=' splits, so a value may contain more of them. Without one, eq is npos and
    // substr gives the whole argument. The short forms match only when they stand alone: -h=x
    // stays an unknown name.
    const std::string name = arg == "-h" ? "--help" : arg == "-V" ? "--version" : arg.substr(0, eq);
    bool hasValue = eq != std::string::npos;
    std::string value = hasValue ? arg.substr(eq + 1) : "";
    const auto* withValue = std::find_if(std::begin(kWithValue), std::end(kWithValue),
                                         [&name](const auto& o) { return o.name == name; });
    // The next argument is taken as the value whatever it looks like: in "--keys --mute" the
    // script is "--mute" and the sound stays on. Advancing at here keeps the loop from reading the
    // value again as an option.
    if (!hasValue && withValue != std::end(kWithValue)) {
      if (at + 1 == args.size()) {
        r.action = OptionsAction::Error;
        r.error =
            "calculadora: falta el valor de " + name + " (" + name + "=VALOR o " + name + " VALOR)";
        return r;
      }
      hasValue = true;
      value = args[++at];
    }
    auto noValue = [&]() { return !hasValue; };
    // The length is tested before the value is parsed, so an overlong number is refused even if it
    // is all leading zeros.
    if (hasValue && withValue != std::end(kWithValue) && withValue->longest != 0 &&
        value.size() > withValue->longest) {
      return fail(name, value);
    }
    // A switch given a value, as in --mono=1, fails its noValue test, matches no later branch and
    // ends in the final else as malformed.
    if (name == "--help" && noValue()) {
      r.action = OptionsAction::Help;
    } else if (name == "--version" && noValue()) {
      // Help outranks version in either order: "-h -V" and "-V -h" both give Help. The loop goes
      // on after both, so a bad argument further along still turns the result into an Error.
      if (r.action == OptionsAction::Run) {
        r.action = OptionsAction::Version;
      }
    } else if (name == "--mono" && noValue()) {
      r.options.mono = true;
    } else if (name == "--no-mouse" && noValue()) {
      r.options.mouse = false;
    } else if (name == "--mute" && noValue()) {
      r.options.mute = true;
    } else if (name == "--hold" && noValue()) {
      r.options.hold = true;
    } else if (name == "--registers" && noValue()) {
      r.options.registers = true;
    } else if (name == "--dos-version" && hasValue) {
      const size_t dot = value.find('.');
      long long major = 0, minor = 0;
      // Both halves are plain numbers up to 255, which makes the casts below lossless. "7.10" is
      // major 7, minor 10, while "7.1" is minor 1. A second dot lands in the minor part and is
      // refused as a non-digit.
      if (dot == std::string::npos || !ParseDecimal(value.substr(0, dot), 255, major) ||
          !ParseDecimal(value.substr(dot + 1), 255, minor)) {
        return fail("--dos-version", value);
      }
      r.options.dosVersion = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
    } else if (name == "--date" && hasValue) {
      long long y = 0, m = 0, d = 0;
      // The size test comes first, so the indexes and substrings after it stay within the value.
      // The fixed width demands leading zeros: 2024-3-15 has 9 characters and is refused.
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
      // Parsed here only to find errors. The text itself is stored, and Boot passes it to
      // StartKeyScript.
      const ParsedKeyScript script = ParseKeyScript(value);
      if (!script.error.empty()) {
        // The place and the reason in full, the script quoted in what they leave of the line.
        const std::string head = "calculadora: valor no valido para --keys: ";
        const std::string where =
            " en la posicion " + std::to_string(script.errorPosition) + ": " + script.error;
        const size_t frame = head.size() + where.size() + 5;  // the quotes and "..."
        // The comparison guards an unsigned subtraction that would otherwise wrap to a huge room.
        // With a 42-byte head and a 50-byte where, frame is 97 and room 63, just under
        // kQuotedBytes. With no room left, a script shows as '' followed by "...".
        const size_t room = kMaxErrorChars > frame ? kMaxErrorChars - frame : 0;
        r.action = OptionsAction::Error;
        r.error = head + QuotedArgument(value, utf8, std::min(room, kQuotedBytes)) + where;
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
      // File names have no length limit in the table, so emptiness is the one thing tested; this
      // catches --record= as well as an empty separate argument.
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
      r.error = "calculadora: opcion desconocida o mal formada: " + QuotedArgument(arg, utf8);
      return r;
    }
  }
  return r;
}

// On failure value may already have been changed, so callers use it only after true. An empty text
// leaves it alone.
bool ParseDecimal(std::string_view text, long long max, long long& value) {
  if (text.empty()) {
    return false;
  }
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    // Clamping to max + 1 keeps any number of digits from overflowing while still marking the
    // value as too big. With max 255, "9999" goes 9, 99, 256, 256 and is refused. The caller's max
    // must leave room for one more multiplication by ten.
    value = std::min(value * 10 + (c - '0'), max + 1);
  }
  return value <= max;
}

namespace {

// Characters that show nothing or change how the line around them is shown (soft hyphen,
// zero-width and direction marks, separators, tags): written as their bytes' escapes.
bool InvisibleOrControl(int32_t cp) {
  return cp < 0xA0 || cp == 0xAD || cp == 0x61C || cp == 0x115F || cp == 0x1160 || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0x3164 || cp == 0xFEFF ||
         (cp >= 0xFFF0 && cp <= 0xFFFF) || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

}  // namespace

// Builds the result piece by piece, where a piece is one character kept or one escape. The cut
// flag is cleared at the start, so callers need not set it.
std::string PrintableText(std::string_view text, size_t maxChars, bool* cut, bool keepUtf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  if (cut != nullptr) {
    *cut = false;
  }
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string piece;
    size_t used = 1;  // bytes of text the piece shows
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
        if (c >= 0x20 && c < 0x7F) {
          piece = std::string(1, static_cast<char>(c));
          break;
        }
        if (keepUtf8 && c >= 0x80) {
          size_t next = i;
          const int32_t cp = DecodeUtf8(text, next);
          // A sequence that is invalid or not to be shown leaves used at 1: only its first byte is
          // escaped, and the next byte gets its own turn in the loop.
          if (cp >= 0 && !InvisibleOrControl(cp)) {
            used = next - i;
            piece = std::string(text.substr(i, used));
            break;
          }
        }
        // The two hex digits are the high and low half of the byte, so 1Bh gives \x1b. Without
        // keepUtf8, "é" (C3 A9) comes out as \xc3\xa9, eight bytes of the limit.
        piece = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    }
    // Counted in bytes: a message stays as short in bytes whatever the text holds.
    if (shown.size() + piece.size() > maxChars) {
      if (cut != nullptr) {
        *cut = true;
      }
      return shown;
    }
    shown += piece;
    i += used;
  }
  return shown;
}

// maxChars covers only the text between the quotes; the quotes and the dots add up to 5 bytes,
// which ParseOptions allows for in its key script message. The dots stand outside the quotes, so
// they cannot be taken for part of the argument.
std::string QuotedArgument(std::string_view arg, bool keepUtf8, size_t maxChars) {
  bool cut = false;
  const std::string shown = PrintableText(arg, maxChars, &cut, keepUtf8);
  return "'" + shown + "'" + (cut ? "..." : "");
}

std::string PrintablePath(std::string_view path) {
  constexpr size_t kShownChars = 200;
  bool cut = false;
  // keepUtf8 stays false, so accented letters in a path appear as escapes, and the 200 counts
  // those escaped bytes.
  const std::string shown = PrintableText(path, kShownChars, &cut);
  return shown + (cut ? "..." : "");
}

}  // namespace pc
