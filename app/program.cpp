#include "app/program.h"

#include <string>

#include "app/environment.h"
#include "app/run_timer.h"
#include "app/settings.h"
#include "menu/main_menu.h"
#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/dos.h"
#include "screen/cursor.h"
#include "sound/melody.h"

void CalculatorProgram() {
  // Ctrl-Break must never stop the run: neither the console's check nor DOS's.
  SetCtrlBreakChecking(CtrlBreakCheck);
  DosSetExtendedBreak(CtrlBreakCheck);

  StartRunTimer();

  SavedTimerTick = DosGetVector(0x1C);
  DosSetVector(0x1C, AddressOf(TimerTickHandler));

  // Armed, endless, and paused at once: the about window lets it play.
  PlayMelody(TuneTable, 0, 1.0);
  StopMelody();

  DetectCursorLines();
  CheckEnvironment();

  if (IsDos5()) {
    BiosSetVideoMode(3);
  }

  MainMenu();

  RestoreTimerTick();
  HideCursor();
  WriteLineEnd();
  ShowElapsedTime();
  WriteLineEnd();
  Write(std::string(" Contacto: ") + kMakerWebAddress);
  WriteLineEnd();
  Write(std::string(" Email: ") + kMakerEmail);
  WriteLineEnd();
  SetCursorShape('P');
  EndProgram(0);
}
