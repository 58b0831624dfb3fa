#include "menu/main_menu.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "arith/flags.h"
#include "menu/help.h"
#include "ops/screens.h"
#include "platform/pc/console.h"
#include "platform/pc/dos.h"
#include "screen/cursor.h"
#include "screen/frame.h"
#include "screen/mouse_access.h"
#include "screen/screen_copy.h"
#include "screen/tone.h"

char MenuKey = 0;

namespace {

constexpr char kEsc = 27;

// The selection box "[ ]": the cursor waits between its brackets.
constexpr uint8_t kBoxColumn = 27;
constexpr uint8_t kBoxRow = 15;

enum class EntryKind { Operation, Help, Leave };

struct MenuEntry {
  char key;  // upper-cased; the help keys are the second byte of F1 to F4 (59 to
             // 62)
  const char* label;
  uint8_t column, row;  // the label's place in the menu's window
  EntryKind kind;
  void (*operation)(bool& showTrace);
  void (*help)();
};

// In the order in which a click is matched.
constexpr MenuEntry kEntries[] = {
    {'1', "[1]", 20, 5, EntryKind::Operation, SumScreen, nullptr},
    {'2', "[2]", 20, 7, EntryKind::Operation, DifferenceScreen, nullptr},
    {'3', "[3]", 20, 9, EntryKind::Operation, ProductScreen, nullptr},
    {'4', "[4]", 20, 11, EntryKind::Operation, QuotientScreen, nullptr},
    {';', "[F1]", 2, 20, EntryKind::Help, nullptr, ShowSumFormula},
    {'<', "[F2]", 21, 20, EntryKind::Help, nullptr, ShowDifferenceFormula},
    {'=', "[F3]", 41, 20, EntryKind::Help, nullptr, ShowProductFormula},
    {'>', "[F4]", 63, 20, EntryKind::Help, nullptr, AboutBox},
    {kEsc, "[Esc]", 20, 13, EntryKind::Leave, nullptr, nullptr},
};

// The menu's window starts at screen column 3, row 3. The driver counts 8 units
// a cell in both directions from 0 at the screen's top-left, so a label's cells
// lie at these multiples of 8 and nowhere between them.
constexpr uint32_t kWindowOffset = 2;

uint32_t LabelFirstX(const MenuEntry& entry) {
  return 8 * (entry.column + kWindowOffset - 1);
}

uint32_t LabelY(const MenuEntry& entry) {
  return 8 * (entry.row + kWindowOffset - 1);
}

bool OnLabelColumn(const MenuEntry& entry, uint32_t x) {
  const uint32_t first = LabelFirstX(entry);
  const uint32_t cells = static_cast<uint32_t>(std::string_view(entry.label).size());
  return x >= first && x < first + 8 * cells && (x - first) % 8 == 0;
}

bool OnLabel(const MenuEntry& entry, uint32_t x, uint32_t y) {
  return OnLabelColumn(entry, x) && y == LabelY(entry);
}

// The poll's first sieve: a column of some label and a row of some label, not
// necessarily the same label's.
bool OnSomeLabelColumnAndRow(uint32_t x, uint32_t y) {
  bool column = false, row = false;
  for (const MenuEntry& entry : kEntries) {
    column = column || OnLabelColumn(entry, x);
    row = row || y == LabelY(entry);
  }
  return column && row;
}

bool IsMenuKey(char key) {
  for (const MenuEntry& entry : kEntries) {
    if (entry.key == key) {
      return true;
    }
  }
  return false;
}

void DrawMenu() {
  ClearWindow();
  DrawFrame(2, 2, 79, 23, 15, 1, 0, true);
  HideCursor();
  SetColors(15, 0);
  RestoreStartupAttribute();
  DrawFrame(15, 3, 55, 18, 14, 0, 0, false);
  HideCursor();
  WriteAt(1, 1, 0, 7, " Calculadora Básica...Usando Ensamblador...Versión [3.0] ");
  WriteAt(26, 3, 2, 0, " Menu de Opciones ");
  WriteAt(20, 5, 15, 0, "[1] = Suma ");
  WriteAt(20, 7, 15, 0, "[2] = Resta ");
  WriteAt(20, 9, 15, 0, "[3] = Producto ");
  WriteAt(20, 11, 15, 0, "[4] = Division ");
  WriteAt(20, 13, 15, 0, "[Esc] = Salir ");
  WriteAt(2, 20, 2, 0,
          "[F1]=Formula Suma  [F2]=Formula Resta  [F3]=Formula Producto "
          "[F4]=Acerca");
  WriteAt(kBoxColumn, kBoxRow, 15, 0, "[ ]");
}

// Polls without pause until a menu key is typed or a single button is held
// over some label's column and row. An extended key takes two polls: its 0,
// then its scan code.
void PollChoice(uint32_t& x, uint32_t& y, uint32_t& buttons) {
  for (;;) {
    MouseShow();
    MouseStatus(x, y, buttons);
    if (KeyPressed()) {
      MenuKey = static_cast<char>(UpperCase(ReadKey()));
      if (IsMenuKey(MenuKey)) {
        return;
      }
    }
    if (OnSomeLabelColumnAndRow(x, y) && (buttons == 1 || buttons == 2)) {
      return;
    }
  }
}

void RunOperation(const MenuEntry& entry, ScreenBuffer*& snapshot) {
  MenuKey = entry.key;
  WriteAt(entry.column, entry.row, 15, 0, entry.label);
  WriteAt(kBoxColumn + 1, kBoxRow, 15, 0, std::string(1, entry.key));
  SoundTone(450, 250);
  WriteAt(entry.column, entry.row, 14, 1, entry.label);
  Delay(250);
  WriteAt(entry.column, entry.row, 15, 0, entry.label);
  RestoreStartupAttribute();
  SaveScreen(snapshot);
  entry.operation(ShowTrace);
  RestoreScreen(snapshot);
  // The snapshot shows the digit in the box again.
  MoveCursor(kBoxColumn + 1, kBoxRow);
  Write(" ");
  HideCursor();
}

void RunHelp(const MenuEntry& entry, ScreenBuffer*& snapshot) {
  MenuKey = entry.key;
  WriteAt(entry.column, entry.row, 15, 0, entry.label);
  WriteAt(entry.column, entry.row, 14, 1, entry.label);
  Delay(100);
  WriteAt(entry.column, entry.row, 2, 0, entry.label);
  SetColors(15, 0);
  RestoreStartupAttribute();
  // The product listing is the one help window opened inside a copy of the
  // menu's own.
  if (entry.help == ShowProductFormula) {
    SaveScreen(snapshot);
    entry.help();
    RestoreScreen(snapshot);
  } else {
    entry.help();
  }
  WriteAt(kBoxColumn, kBoxRow, 15, 0, "[ ] ");
  HideCursor();
}

// The entries are tried in order; each matches the key typed or the pointer on
// its label, however the poll ended. So a key typed while the pointer rests on
// an earlier entry's label runs that entry, as the DOS program did; a click
// beside every label chooses nothing.
void Dispatch(uint32_t x, uint32_t y, ScreenBuffer*& snapshot) {
  for (const MenuEntry& entry : kEntries) {
    if (MenuKey != entry.key && !OnLabel(entry, x, y)) {
      continue;
    }
    switch (entry.kind) {
      case EntryKind::Operation:
        RunOperation(entry, snapshot);
        break;
      case EntryKind::Help:
        RunHelp(entry, snapshot);
        break;
      case EntryKind::Leave:
        MenuKey = kEsc;
        break;
    }
    return;
  }
}

void LeaveMenu() {
  HideCursor();
  SetColors(0, 7);
  SoundTone(450, 450);
  WriteAt(20, 13, 0, 7, "[Esc]");
  Delay(500);
  WriteAt(20, 13, 15, 0, "[Esc]");
  Delay(500);
  SetWindow(1, 1, 80, 25);
  SetColors(15, 0);
  RestoreStartupAttribute();
  ClearWindow();
}

}  // namespace

void MainMenu() {
  // The start-up switched Ctrl-Break checking off; the menu makes sure of it
  // again.
  const bool breakCheck = false;
  SetCtrlBreakChecking(breakCheck);
  DosSetExtendedBreak(breakCheck);
  ShowTrace = true;
  DrawMenu();

  ScreenBuffer* snapshot = nullptr;
  do {
    ShowTrace = true;
    ProductOk = true;
    SumOk = true;
    DifferenceOk = true;
    MouseReset();
    MenuKey = 0;
    SetCursorShape('P');
    MoveCursor(kBoxColumn + 1, kBoxRow);
    uint32_t x = 0, y = 0, buttons = 0;
    PollChoice(x, y, buttons);
    MouseHide();
    Dispatch(x, y, snapshot);
  } while (MenuKey != kEsc);
  LeaveMenu();
}
