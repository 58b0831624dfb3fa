#include "ops/screens.h"

#include <cstdint>

#include "arith/checked.h"
#include "arith/flags.h"
#include "arith/muldiv.h"
#include "ops/operands.h"
#include "platform/pc/console.h"
#include "screen/cursor.h"
#include "screen/frame.h"
#include "screen/screen_copy.h"
#include "screen/tone.h"

namespace {

constexpr uint8_t kEnter = 13;

constexpr char kPressEnter[] = " Pulse [Enter] Para Continuar...";
constexpr char kNoDecimals[] = " Error: No se maneja resultado con decimales ";
constexpr char kBeyondInteger[] = " Se rebasó el Limite Integer   -32768..32767 ";
constexpr char kPressEnterCentred[] = "        Pulse [Enter] Para Continuar...      ";

// The engine takes the low 16 bits; the dialog has kept the numbers within them.
int16_t Low16(int32_t number) {
  return static_cast<int16_t>(number);
}

void WaitForEnter() {
  while (UpperCase(ReadKey()) != kEnter) {
  }
}

// Yellow on red inside a yellow frame, with the 450 Hz beep. The texts go at column 17 from
// row 11 down, each with a line end; the cursor waits at (cursorColumn, cursorRow).
void ShowErrorPopUp(int16_t right, int16_t bottom, const char* const* texts, int textCount,
                    int cursorColumn, int cursorRow) {
  ScreenBuffer* saved = nullptr;
  SaveScreen(saved);
  DrawFrame(15, 10, right, bottom, 14, 0, 0, false);
  HideCursor();
  SetColors(14, 4);
  SoundTone(450, 500);
  for (int k = 0; k < textCount; ++k) {
    MoveCursor(17, 11 + k);
    Write(texts[k]);
    WriteLineEnd();
  }
  MoveCursor(cursorColumn, cursorRow);
  SetCursorShape('P');
  WaitForEnter();
  RestoreScreen(saved);
  RestoreStartupAttribute();
}

void ShowOverflowPopUp() {
  const char* const texts[] = {" Error: En operaciones internas              ", kBeyondInteger,
                               kPressEnterCentred};
  ShowErrorPopUp(63, 14, texts, 3, 56, 13);
}

void ShowResults(const char* opening, int32_t first, const char* joining, int32_t second,
                 int16_t result) {
  ScreenBuffer* saved = nullptr;
  SaveScreen(saved);
  DrawFrame(13, 11, 65, 14, 4, 0, 0, false);
  HideCursor();
  SetColors(14, 0);
  MoveCursor(31, 11);
  Write(" Resultados ");
  MoveCursor(17, 12);
  Write(opening);
  WriteInt(first);
  Write(joining);
  WriteInt(second);
  Write(" es: ");
  WriteInt(result);
  SetCursorShape('P');
  MoveCursor(17, 13);
  Write(kPressEnter);
  MoveCursor(49, 13);
  WaitForEnter();
  RestoreScreen(saved);
  RestoreStartupAttribute();
}

}  // namespace

namespace {

// The engine routine of a screen: the two numbers, the trace flag and the flag it clears when
// the result leaves its range.
using Operation = int16_t (*)(int16_t, int16_t, bool&, bool&);

// Passes of the sum, difference and product screens, which differ only in these.
void RunPasses(bool& showTrace, const char* title, Operation operation, bool& ok,
               const char* opening, const char* joining) {
  char answer = 'N';
  do {
    ClearWindow();
    int32_t first = 0;
    int32_t second = 0;
    bool proceed = false;
    ReadOperands(first, second, title, proceed);
    if (proceed) {
      const int16_t result = operation(Low16(first), Low16(second), showTrace, ok);
      if (!ok) {
        ShowOverflowPopUp();
      } else {
        ShowResults(opening, first, joining, second, result);
      }
    }
    AskRepeat(answer, showTrace, ProductOk, SumOk, DifferenceOk);
  } while (answer != 'N');
}

}  // namespace

void SumScreen(bool& showTrace) {
  RunPasses(showTrace, " Suma de dos numeros", CheckedAdd, SumOk, " La suma de ", " mas ");
}

void DifferenceScreen(bool& showTrace) {
  RunPasses(showTrace, " Resta de dos numeros", CheckedSub, DifferenceOk, " La resta de ",
            " menos ");
}

void ProductScreen(bool& showTrace) {
  RunPasses(showTrace, " Producto de dos numeros", Multiply, ProductOk, " El producto de ",
            " por ");
}

void QuotientScreen(bool& showTrace) {
  char answer = 'N';
  do {
    ClearWindow();
    int32_t first = 0;
    int32_t second = 0;
    bool proceed = false;
    ReadOperands(first, second, " Division de dos numeros", proceed);
    // Only whole quotients of a >= b are taken; a dividend of 0 goes through.
    if (proceed && first < second && first != 0) {
      const char* const texts[] = {kNoDecimals, "         a / b = c  (donde a >= b) y (c<>0)  ",
                                   kPressEnterCentred};
      ShowErrorPopUp(63, 14, texts, 3, 56, 13);
      proceed = false;
    }
    if (proceed) {
      bool divisionByZero = false;
      const int16_t quotient = Divide(Low16(first), Low16(second), divisionByZero, ProductOk);
      if (!ProductOk) {
        // Divide's search for a whole multiplier ran out of the 16-bit range.
        const char* const texts[] = {kNoDecimals, kBeyondInteger, kPressEnterCentred};
        ShowErrorPopUp(63, 14, texts, 3, 56, 13);
      } else if (divisionByZero) {
        const char* const texts[] = {" Error: División por cero       ", kPressEnter};
        ShowErrorPopUp(50, 13, texts, 2, 49, 12);
      } else {
        ShowResults(" La division de ", first, " entre ", second, quotient);
      }
    }
    AskRepeat(answer, showTrace, ProductOk, SumOk, DifferenceOk);
  } while (answer != 'N');
}

void AskRepeat(char& answer, bool& showTrace, bool& productOk, bool& sumOk, bool& differenceOk) {
  ScreenBuffer* saved = nullptr;
  SaveScreen(saved);
  DrawFrame(15, 9, 59, 11, 14, 0, 0, false);
  HideCursor();
  SetColors(14, 1);
  SetCursorShape('P');
  MoveCursor(17, 10);
  Write(" Deseas Repetir la operación?...[S/N]...");
  do {
    answer = static_cast<char>(UpperCase(ReadKey()));
  } while (answer != 'S' && answer != 'N');
  if (answer == 'S') {
    showTrace = true;
    productOk = true;
    sumOk = true;
    differenceOk = true;
  }
  RestoreScreen(saved);
  RestoreStartupAttribute();
}
