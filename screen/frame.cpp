#include "screen/frame.h"

#include "platform/pc/console.h"
#include "screen/cursor.h"

void DrawFrame(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t foreground,
               int16_t background, uint16_t delayMs, bool makeWindow) {
  const auto fg = static_cast<uint8_t>(foreground);
  const auto bg = static_cast<uint8_t>(background);
  const auto leftCol = static_cast<uint8_t>(left);
  const auto topRow = static_cast<uint8_t>(top);
  const auto rightCol = static_cast<uint8_t>(right);
  const auto bottomRow = static_cast<uint8_t>(bottom);

  HideCursor();
  SetColors(fg, bg);
  // The edge loops count with a byte: the bounds are taken modulo 256 and a loop stops on
  // reaching its upper bound, so a bound of 255 ends it normally instead of wrapping.
  const auto firstColumn = static_cast<uint8_t>(left + 1);
  if (firstColumn <= rightCol) {
    for (uint8_t column = firstColumn;; ++column) {
      WriteAt(column, topRow, fg, bg, "═");
      Delay(delayMs);
      WriteAt(column, bottomRow, fg, bg, "═");
      Delay(delayMs);
      if (column == rightCol) {
        break;
      }
    }
  }
  const auto firstRow = static_cast<uint8_t>(top + 1);
  if (firstRow <= bottomRow) {
    for (uint8_t row = firstRow;; ++row) {
      WriteAt(leftCol, row, fg, bg, "║");
      Delay(delayMs);
      WriteAt(rightCol, row, fg, bg, "║");
      Delay(delayMs);
      if (row == bottomRow) {
        break;
      }
    }
  }
  // The corners come last and overwrite what the edges put into the right column and the
  // bottom row.
  WriteAt(leftCol, topRow, fg, bg, "╔");
  WriteAt(rightCol, topRow, fg, bg, "╗");
  WriteAt(leftCol, bottomRow, fg, bg, "╚");
  WriteAt(rightCol, bottomRow, fg, bg, "╝");
  if (makeWindow) {
    // Screen coordinates, whatever window the frame was drawn in; the console refuses an empty
    // rectangle or one off the screen and keeps its window then.
    SetWindow(left + 1, top + 1, right - 1, bottom - 1);
  }
  RestoreStartupAttribute();
  SetCursorShape('P');
}
