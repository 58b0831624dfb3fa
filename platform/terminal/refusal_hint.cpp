#include "platform/terminal/refusal_hint.h"

#include <cstdio>

#include "platform/pc/options.h"

namespace pc {
namespace {

std::string DayBefore(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (--day == 0) {
    if (--month == 0) {
      month = 12;
      --year;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

}  // namespace

std::string RefusalHint(const Refusal& refusal, const DosVersion& version, std::string_view program,
                        bool utf8) {
  if (!refusal.date && !refusal.dosVersion) {
    return {};
  }
  const DosVersion runs;  // the machine's default, which the program takes
  const std::string newVersion =
      "--dos-version=" + std::to_string(runs.major) + "." + std::to_string(runs.minor);
  const std::string newDate = "--date=" + DayBefore(refusal.year, refusal.month, refusal.day);
  const std::string oldVersion =
      "MS-DOS " + std::to_string(version.major) + "." + std::to_string(version.minor);
  std::string line;
  std::string options;
  if (refusal.dosVersion && refusal.date) {
    line = "calculadora: se rechazan " + oldVersion + " y esta fecha; pruebe";
    options = newVersion + " " + newDate;
  } else if (refusal.dosVersion) {
    line = "calculadora: se rechaza " + oldVersion + "; pruebe";
    options = newVersion;
  } else {
    line = "calculadora: se rechaza esta fecha; pruebe";
    options = newDate;
  }
  bool cut = false;
  const std::string shown = PrintableText(program, 200, &cut, utf8);
  return line + ": " + shown + (cut ? "... " : " ") + options + "\n";
}

}  // namespace pc
