#include "menu/help.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "platform/pc/console.h"
#include "screen/cursor.h"
#include "screen/frame.h"
#include "screen/screen_copy.h"
#include "sound/melody.h"

namespace {

// The about window's inside ends at column 60; its lines start at column 14.
static_assert(std::string_view("       ").size() + std::string_view(kMakerWebAddress).size() <= 47,
              "the web address must fit the about window");
static_assert(std::string_view("        Email: ").size() + std::string_view(kMakerEmail).size() <=
                  47,
              "the e-mail address must fit the about window");

constexpr const char* kPrompt = "Pulse [Enter] Para Continuar...";

struct ListingLine {
  int row;
  const char* text;
};

// A window answers Enter alone. The second code of an extended key is read with its first,
// so that a scan code never passes for a character.
void WaitForEnter() {
  for (;;) {
    const uint8_t key = UpperCase(ReadKey());
    if (key == 13) {
      return;
    }
    if (key == 0) {
      ReadKey();
    }
  }
}

// 48 blanks from column 13 clear the frame's inside up to column 60.
void BlankRows(int firstRow, int lastRow) {
  const std::string blanks(48, ' ');
  for (int row = firstRow; row <= lastRow; ++row) {
    MoveCursor(13, row);
    Write(blanks);
  }
}

// The frame runs from column 12, row 5 to column 63 and frameBottom; the prompt stands on the
// row above the bottom edge. No colours are set: the start-up attribute that DrawFrame leaves
// is the listing's.
void ShowListing(int16_t frameBottom, std::initializer_list<ListingLine> lines) {
  ScreenBuffer* saved = nullptr;
  SaveScreen(saved);
  DrawFrame(12, 5, 63, frameBottom, 2, 0, 0, false);
  HideCursor();
  const int promptRow = frameBottom - 1;
  BlankRows(6, promptRow);
  for (const ListingLine& line : lines) {
    MoveCursor(14, line.row);
    Write(line.text);
  }
  SetCursorShape('P');
  MoveCursor(20, promptRow);
  Write(kPrompt);
  WaitForEnter();
  RestoreScreen(saved);
}

}  // namespace

void ShowSumFormula() {
  ShowListing(15, {
                      {6, "Function Suma(i,j:Integer):Integer; assembler;"},
                      {7, " Asm "},
                      {8, "   Mov AX,i "},
                      {9, "   Add AX,j "},
                      {10, "   Mov [BP-2],AX "},
                      {11, " End; "},
                  });
}

void ShowDifferenceFormula() {
  ShowListing(15, {
                      {6, "Function Resta(i,j:Integer):Integer; assembler;"},
                      {7, " Asm "},
                      {8, "   Mov AX,i "},
                      {9, "   Sub AX,j "},
                      {10, "   Mov [BP-2],AX "},
                      {11, " End; "},
                  });
}

void ShowProductFormula() {
  ShowListing(16, {
                      {6, "Function Producto(i:Integer):Integer; assembler;"},
                      {7, " Asm "},
                      {8, "   Mov AX,i "},
                      {9, "   Mul AX"},
                      {10, "   Mov [BP-2],AX "},
                      {11, " End; "},
                      {13, "(*Esta Funcion es el Cuadrado de un Numero*)"},
                  });
}

// The tune plays only while this window waits, from where it was last paused.
void AboutBox() {
  ResumeMelody();
  ScreenBuffer* saved = nullptr;
  SaveScreen(saved);
  DrawFrame(12, 3, 61, 17, 2, 0, 0, false);
  HideCursor();
  SetColors(0, 7);
  BlankRows(4, 16);
  MoveCursor(14, 4);
  Write("             Calculadora Básica");
  MoveCursor(14, 6);
  Write("             Usando Ensamblador");
  MoveCursor(14, 8);
  Write("               Versión [3.5]");
  MoveCursor(14, 12);
  Write(std::string("       ") + kMakerWebAddress);
  MoveCursor(14, 14);
  Write(std::string("        Email: ") + kMakerEmail);
  MoveCursor(14, 16);
  Write(std::string("        ") + kPrompt);
  MoveCursor(53, 16);
  SetCursorShape('P');
  WaitForEnter();
  RestoreScreen(saved);
  StopMelody();
}
