// The command line of the emulated machine. The calculator itself reads none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/machine.h"

namespace pc {

enum class OptionsAction { Run, Help, Version, Error };

struct ParsedOptions {
  OptionsAction action = OptionsAction::Run;
  Options options;
  std::string error;  // for Error: one line naming the option
};

// The longest values taken, in bytes: a key script's, and any other number, date or version's
// (a file's name has the system's own limit). A longer one is refused whatever it holds, so that
// a host may cut a value past its limit (the page does) and still have it refused.
inline constexpr size_t kMaxKeysValue = 64 << 10;
inline constexpr size_t kMaxShortValue = 4096;

// Options as --name=VALUE or --name VALUE; -h and -V for --help and --version. utf8: the
// messages may quote values with their characters (a UTF-8 locale).
ParsedOptions ParseOptions(const std::vector<std::string>& args, bool utf8 = false);
// With its accents where utf8, in plain ASCII elsewhere.
std::string UsageText(bool utf8 = false);
std::string VersionText();
// Spanish text in UTF-8 as plain ASCII: letters without their accents, other characters '?'.
std::string WithoutAccents(std::string_view utf8);

// A number in a setting or a key script is decimal digits and nothing else: no sign, no blanks
// (leading zeros are fine, as in a date). Values past max are refused.
bool ParseDecimal(std::string_view text, long long max, long long& value);

// A text as a message shows it: one line of ASCII, whatever the text holds (line ends and tabs
// as \n, \r and \t, other control characters, C1 among them, and bytes above 7Fh as \xHH,
// the backslash doubled), cut before the piece that would pass maxChars bytes (*cut then
// set), so that a huge value gives a short message. keepUtf8: characters of valid UTF-8 that
// show (not controls, not invisible or direction marks) are kept as they are, for a UTF-8
// locale; still within maxChars bytes.
std::string PrintableText(std::string_view text, size_t maxChars, bool* cut = nullptr,
                          bool keepUtf8 = false);
// An argument as the option errors quote it: printable, within quotes, cut after maxChars
// bytes (64 unless a message has less room) with "..." after the quote.
inline constexpr size_t kQuotedBytes = 64;
std::string QuotedArgument(std::string_view arg, bool keepUtf8 = false,
                           size_t maxChars = kQuotedBytes);
// A file's name as the messages about a recording show it: printable, cut after 200 characters
// (a path of a few folders is seldom under 64) with "..." after it.
std::string PrintablePath(std::string_view path);

}  // namespace pc
