/*
 * Sets the text cursor's shape and writes coloured text through BIOS and console calls; each shape
 * change first recomputes the shared scan lines from the current video mode.
 */
#include "screen/cursor.h"

#include "platform/pc/bios.h"
#include "platform/pc/console.h"

// 32 has bit 5 set, so until detection runs these lines describe a hidden cursor.
int16_t CursorStartLine = 32;
int16_t CursorEndLine = 32;
int16_t CursorBaseLine = 0;

void DetectCursorLines() {
  CursorBaseLine = Mem(kBiosDataSegment, kVideoModeOffset) == 7 ? 6 : 0;
  CursorStartLine = static_cast<int16_t>(CursorBaseLine + 6);
  CursorEndLine = static_cast<int16_t>(CursorBaseLine + 7);
}

// Bit 5 of the start line switches the cursor off.
void HideCursor() {
  // The shared line variables keep their values here.
  BiosSetCursorType(0x20, 0x20);
}

void SetCursorShape(char shape) {
  // Also loads the normal shape, which letters other than P and G keep.
  DetectCursorLines();
  const auto letter = static_cast<char>(UpperCase(static_cast<uint8_t>(shape)));
  if (letter == 'P') {
    CursorStartLine = static_cast<int16_t>(CursorBaseLine + 6);
    CursorEndLine = static_cast<int16_t>(CursorBaseLine + 7);
  } else if (letter == 'G') {
    // Starts at 0, not the base, to fill the cell: 0-13 in mode 7, otherwise 0-7.
    CursorStartLine = 0;
    CursorEndLine = static_cast<int16_t>(CursorBaseLine + 7);
  }
  BiosSetCursorType(static_cast<uint8_t>(CursorStartLine & 0xFF),
                    static_cast<uint8_t>(CursorEndLine & 0xFF));
}

void SetColors(uint8_t foreground, uint8_t background) {
  SetForeground(foreground);
  SetBackground(background);
}

void WriteAt(uint8_t column, uint8_t row, uint8_t foreground, uint8_t background,
             std::string text) {
  const std::string copy = std::move(text);
  MoveCursor(column, row);
  SetColors(foreground, background);
  Write(copy);
}
