#include "platform/terminal/refusal_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

Refusal RefusedOn(bool dosVersion, bool date, int year, int month, int day) {
  Refusal r;
  r.dosVersion = dosVersion;
  r.date = date;
  r.year = year;
  r.month = month;
  r.day = day;
  return r;
}

// The day before the refused one, across months, leap years and years; the machine's own DOS
// version for a refused one; both at once when both were refused.
TEST(RefusalHint, NamesTheOptionsThatLetItRun) {
  const DosVersion seven;
  const DosVersion six{6, 22};
  const struct {
    Refusal refusal;
    DosVersion version;
    std::string line;
  } cases[] = {
      {RefusedOn(false, true, 2026, 2, 14), seven,
       "calculadora: se rechaza esta fecha; pruebe: calculadora --date=2026-02-13\n"},
      {RefusedOn(false, true, 2024, 3, 1), seven,
       "calculadora: se rechaza esta fecha; pruebe: calculadora --date=2024-02-29\n"},
      {RefusedOn(false, true, 2026, 1, 1), seven,
       "calculadora: se rechaza esta fecha; pruebe: calculadora --date=2025-12-31\n"},
      {RefusedOn(true, false, 2026, 3, 15), six,
       "calculadora: se rechaza MS-DOS 6.22; pruebe: calculadora --dos-version=7.10\n"},
      {RefusedOn(true, true, 2026, 10, 28), DosVersion{4, 0},
       "calculadora: se rechazan MS-DOS 4.0 y esta fecha; pruebe: calculadora "
       "--dos-version=7.10 --date=2026-10-27\n"},
      {Refusal{}, seven, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalHint(c.refusal, c.version, "calculadora", true), c.line);
  }
  // The program's name as it was started, printable and bounded.
  const std::string odd = RefusalHint(RefusedOn(false, true, 2026, 2, 14), seven,
                                      "./run\x1b]0;x\a" + std::string(500, 'a'), false);
  EXPECT_EQ(odd.find('\x1b'), std::string::npos) << odd;
  EXPECT_LT(odd.size(), 300u) << odd;
}

}  // namespace
}  // namespace pc
