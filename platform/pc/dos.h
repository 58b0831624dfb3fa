// MS-DOS services (INT 21h) the program uses.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

struct DosDate {
  uint16_t year;
  uint8_t month, day, dayOfWeek;
};

struct DosTime {
  uint8_t hour, minute, second, hundredths;
};

struct DosVersionInfo {
  uint8_t major, minor;
};

// Function 30h.
DosVersionInfo DosGetVersion();
// Function 2Ah.
DosDate DosGetDate();
// Function 2Ch.
DosTime DosGetTime();
// Function 33h, subfunctions 00h and 01h: the extended Ctrl-Break check.
bool DosGetExtendedBreak();
void DosSetExtendedBreak(bool on);
// Functions 35h and 25h.
pc::FarPtr DosGetVector(uint8_t number);
void DosSetVector(uint8_t number, pc::FarPtr address);

// The far address at which a routine of the program lives, so that it can be put on a vector.
pc::FarPtr AddressOf(pc::InterruptRoutine routine);

namespace pc {
// The routine the BIOS leaves on INT 1Ch: it does nothing.
FarPtr BiosTimerTickAddress();
// Runs the routine on an interrupt vector, as INT n would.
void CallInterrupt(uint8_t number);
}  // namespace pc
