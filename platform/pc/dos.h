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

// Not a DOS service but the emulated machine's own: a routine for INT 1Ch says whether a timer
// tick has anything to do for it (idle false) or nothing until it says otherwise (idle true).
// While the routine on INT 1Ch is idle, the machine only counts the ticks and its waits sleep
// until input, the end of a delay or a signal. A routine that never calls this is always run.
void SetTickRoutineIdle(pc::InterruptRoutine routine, bool idle);

// Not a DOS service either: the program tells the machine that it refuses to run on its DOS
// version, on today's date, or on both, just before it ends. The exit code stays the
// program's; a host can then say which setting of the machine to change.
void TellRefusal(bool dosVersion, bool date);

namespace pc {
// The routine the BIOS leaves on INT 1Ch: it does nothing.
FarPtr BiosTimerTickAddress();
// Runs the routine on an interrupt vector, as INT n would.
void CallInterrupt(uint8_t number);
// True when a timer tick can have an effect: a routine of the program holds INT 1Ch and has not
// said it is idle. The BIOS's own routine does nothing.
bool TimerTickHasWork();
}  // namespace pc
