// The checks that refuse a run: two DOS versions and seven days of every year.
#pragma once

#include <cstdint>

struct DosVersionNumber {
  uint8_t major;
  uint8_t minor;
};

DosVersionNumber GetDosVersion();
bool IsDos5();

// Returns only when the run may go on, with the normal cursor shape set; otherwise prints the
// refusal and ends the program.
void CheckEnvironment();
