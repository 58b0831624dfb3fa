/*
 * Decides at start-up whether the run may go on, from the DOS version and today's date.
 * CheckEnvironment reads both, reports a refusal through TellRefusal, then shows a refusal screen
 * that ends in Stop and never returns. The caller must have saved the timer vector first, because
 * Stop restores it.
 */
#include "app/environment.h"

#include <string>

#include "app/settings.h"
#include "platform/pc/console.h"
#include "platform/pc/dos.h"
#include "screen/cursor.h"
#include "sound/melody.h"

namespace {

struct RefusedDay {
  uint8_t month;
  uint8_t day;
};

// Month first: {10, 12} is 12 October. No year is held, so an entry matches every year.
constexpr RefusedDay kRefusedDays[] = {{10, 28}, {2, 14}, {10, 12}, {1, 19},
                                       {12, 25}, {8, 15}, {9, 29}};

void WriteVersion(const DosVersionNumber& v) {
  WriteInt(v.major);
  Write(".");
  WriteInt(v.minor);
}

// The caller has already hooked the timer interrupt, so it is put back before the program ends;
// otherwise ticks would still go to its handler.
[[noreturn]] void Stop() {
  SetCursorShape('P');
  RestoreTimerTick();
  EndProgram(0);
}

[[noreturn]] void RefuseVersion(const DosVersionNumber& v) {
  ClearWindow();
  WriteChar(7);
  Write("  !Lo Siento!...Este programa no se puede ejecutar en MS-DOS: ");
  WriteVersion(v);
  Write(" o anterior");
  WriteLineEnd();
  Write("  ...Requiere de Windows 95...98 u otra versión...");
  WriteLineEnd();
  Write("  ...versiones MS-DOS: ");
  WriteVersion(v);
  Write(" ó inferiores no son adecuadas.");
  WriteLineEnd();
  WriteLineEnd();
  Write(" Si quiere obtener las \"rutinas adecuadas\" solo para MS-DOS: ");
  WriteVersion(v);
  Write(" entonces, ");
  WriteLineEnd();
  Write(std::string(" Contacto: ") + kMakerWebAddress);
  WriteLineEnd();
  Stop();
}

[[noreturn]] void RefuseDate() {
  ClearWindow();
  WriteChar(7);
  Write("!Lo Siento!...!Rechazo la Fecha de la PC...");
  WriteLineEnd();
  Stop();
}

}  // namespace

DosVersionNumber GetDosVersion() {
  const DosVersionInfo v = DosGetVersion();
  return {v.major, v.minor};
}

bool IsDos5() {
  return GetDosVersion().major == 5;
}

void CheckEnvironment() {
  const DosDate today = DosGetDate();
  const DosVersionNumber version = GetDosVersion();
  bool refusedDay = false;
  for (const RefusedDay& refused : kRefusedDays) {
    if (today.month == refused.month && today.day == refused.day) {
      refusedDay = true;
    }
  }
  // The machine is told both, so that whoever set it up learns at once all that would be
  // refused; the screen shows only the first refusal.
  if (version.major == 4 || version.major == 6) {
    // Only the major number counts: 6.22 is refused, 5.0 and 7.10 pass. Telling comes first
    // because RefuseVersion does not return.
    TellRefusal(true, refusedDay);
    RefuseVersion(version);
  }
  if (refusedDay) {
    TellRefusal(false, true);
    RefuseDate();
  }
  SetCursorShape('P');
}
