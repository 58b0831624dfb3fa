#include "ops/operands.h"

#include "arith/registers.h"
#include "platform/pc/console.h"
#include "platform/pc/debug_port.h"
#include "screen/cursor.h"
#include "screen/frame.h"
#include "screen/screen_copy.h"
#include "screen/tone.h"

namespace {

constexpr char kFirstPrompt[] = " Inserta el primer numero: ";
constexpr char kSecondPrompt[] = " Inserta el segundo numero: ";

// Two short of the 16-bit limits at both ends.
constexpr int32_t kLargest = 32766;

constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;

// A long entry wraps at the window's right edge, so the two rows below the prompt's row go too.
void ClearEntryRows(int column, int row) {
  MoveCursor(column, row);
  ClearToEndOfRow();
  MoveCursor(1, row + 1);
  ClearToEndOfRow();
  MoveCursor(1, row + 2);
  ClearToEndOfRow();
}

// True when the user confirms leaving the operation. An extended key is two reads, each
// answered by itself: the Delete key's scan code 83 is an 'S'.
bool ConfirmLeave() {
  ScreenBuffer* saved = nullptr;
  SaveScreen(saved);
  DrawFrame(15, 10, 57, 12, 14, 0, 0, false);
  HideCursor();
  SetColors(14, 4);
  SoundTone(1000, 500);
  SetCursorShape('P');
  MoveCursor(17, 11);
  Write(" Deseas Salir de este Módulo?...[S/N] ");
  uint8_t key = 0;
  do {
    key = UpperCase(ReadKey());
  } while (key != 'S' && key != 'N' && key != kEsc);
  RestoreScreen(saved);
  RestoreStartupAttribute();
  return key != 'N';
}

void ShowRangePopUp() {
  ScreenBuffer* saved = nullptr;
  SaveScreen(saved);
  DrawFrame(15, 10, 50, 13, 14, 0, 0, false);
  HideCursor();
  SetColors(14, 4);
  SoundTone(450, 500);
  MoveCursor(17, 11);
  Write(" Rango permitido: [-32766,32766]");
  WriteLineEnd();
  MoveCursor(17, 12);
  Write(" Pulse [Enter] Para Continuar...");
  WriteLineEnd();
  MoveCursor(49, 12);
  SetCursorShape('P');
  while (UpperCase(ReadKey()) != kEnter) {
  }
  RestoreScreen(saved);
  RestoreStartupAttribute();
}

// Reads a line at the cursor. An empty line brings up the exit pop-up, whose answer goes into
// leave; an empty line the user stays on is then taken like any other text that is no number.
// value is written only when the text converts.
void ReadNumber(int32_t& value, bool& converted, bool& leave) {
  const std::string line = ReadLine();
  leave = line.empty() && ConfirmLeave();
  if (leave) {
    converted = false;
    return;
  }
  int errorPosition = 0;
  const int32_t number = TextToInteger(line, errorPosition);
  converted = errorPosition == 0;
  if (converted) {
    value = number;
  }
}

bool InAcceptedRange(int32_t number) {
  return number >= -kLargest && number <= kLargest;
}

// The pair goes through the register add, which wraps: of the bounds tested, only -32768 can
// be met by the 16-bit sum, which for two accepted numbers means a true sum of 32768 or -32768.
bool PairAccepted(int32_t first, int32_t second) {
  const auto i = static_cast<int16_t>(first);
  const auto j = static_cast<int16_t>(second);
  const int32_t sum = Suma(i, j);
  const bool accepted = sum < 32768 && sum > -32768;
  DebugPortCall(pc::RegisterCaller::kPairCheck, i, j, accepted);
  return accepted;
}

}  // namespace

void ReadOperands(int32_t& first, int32_t& second, std::string title, bool& proceed) {
  proceed = true;
  bool pairAccepted = false;
  while (!pairAccepted) {
    pairAccepted = true;
    HideCursor();
    ClearWindow();
    MoveCursor(2, 2);
    Write(title);
    MoveCursor(2, 5);
    Write(kFirstPrompt);
    ClearEntryRows(28, 5);
    MoveCursor(29, 5);
    SetCursorShape('P');

    bool converted = false;
    bool leave = false;
    ReadNumber(first, converted, leave);
    if (leave) {
      proceed = false;
      ClearWindow();
      return;
    }
    if (!converted) {
      ClearEntryRows(28, 5);
      MoveCursor(29, 5);
      pairAccepted = false;
      continue;
    }
    if (!InAcceptedRange(first)) {
      ShowRangePopUp();
      pairAccepted = false;
      continue;
    }

    bool secondAccepted = false;
    while (!secondAccepted) {
      // From the prompt's last column: what a first entry of 125 or 126 characters wrapped
      // into column 1 of this row stays there.
      ClearEntryRows(29, 7);
      MoveCursor(2, 7);
      Write(kSecondPrompt);
      SetCursorShape('P');
      ReadNumber(second, converted, leave);
      if (leave) {
        proceed = false;
        ClearWindow();
        return;
      }
      if (!converted) {
        continue;  // asked again on the rows cleared above
      }
      secondAccepted = InAcceptedRange(second);
      if (!secondAccepted) {
        ShowRangePopUp();
      }
    }

    if (!PairAccepted(first, second)) {
      ShowRangePopUp();
      pairAccepted = false;
    }
  }
}
