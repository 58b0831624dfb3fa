#include "arith/trace.h"

#include <string>

#include "platform/pc/console.h"
#include "screen/cursor.h"
#include "screen/frame.h"
#include "screen/screen_copy.h"
#include "screen/tone.h"

namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;

std::string Number(int16_t value) {
  return IntegerToText(value);
}

// "[Esc]" flashes black on light grey with a beep, then white on black, before the window
// closes: about 1.7 s in all.
void AcknowledgeEsc(bool& showTrace) {
  HideCursor();
  SetColors(0, 7);
  SoundTone(450, 450);
  WriteAt(17, 18, 0, 7, "[Esc]");
  Delay(500);
  WriteAt(17, 18, 15, 0, "[Esc]");
  Delay(500);
  MoveCursor(17, 18);
  SetColors(14, 0);
  Delay(250);
  showTrace = false;
}

}  // namespace

void ShowInternalOps(char op, int16_t i, int16_t j, bool& showTrace) {
  showTrace = true;
  ScreenBuffer* saved = nullptr;
  SaveScreen(saved);
  DrawFrame(15, 10, 50, 18, 14, 0, 0, false);
  HideCursor();

  WriteAt(22, 10, 14, 0, " Operaciones Internas ");
  WriteAt(17, 18, 14, 0, "[Esc]");
  // The operation and operand lines test the operator as passed; only the instruction line
  // upper-cases it. Every caller passes '+', '-' or 'X', so the three agree.
  const bool square = op == 'X';
  WriteAt(25, 12, 14, 0, Number(i) + ' ' + op + ' ' + Number(square ? i : j));
  std::string operands = "i = " + Number(i);
  if (!square) {
    operands += " j = " + Number(j);
  }
  WriteAt(23, 14, 14, 0, operands);
  WriteAt(23, 15, 14, 0, "Mov AX," + Number(i));
  switch (UpperCase(static_cast<uint8_t>(op))) {
    case '+':
      WriteAt(23, 16, 14, 0, "Add AX," + Number(j));
      break;
    case '-':
      WriteAt(23, 16, 14, 0, "Sub AX," + Number(j));
      break;
    case 'X':
      WriteAt(23, 16, 14, 0, "Mul AX");
      break;
    default:
      break;
  }
  WriteAt(23, 17, 14, 0, "Mov [BP-2],AX");
  WriteAt(15, 20, 15, 0, "Pulse [Enter] para continuar...");
  SetCursorShape('P');

  // An extended key comes as two reads, 0 and its scan code, and each is tested by itself.
  uint8_t key = 0;
  do {
    key = UpperCase(ReadKey());
  } while (key != kEnter && key != kEsc);
  if (key == kEsc) {
    AcknowledgeEsc(showTrace);
  }
  RestoreScreen(saved);
}
