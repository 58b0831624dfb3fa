// The text cursor's scan lines, its two shapes, colours and positioned writing.
#pragma once

#include <cstdint>
#include <string>

// Scan lines of the visible cursor, counted from a base that depends on the adapter:
// colour adapters have 8 scan lines a cell (normal cursor 6-7), monochrome 14 (12-13).
extern int16_t CursorStartLine;
extern int16_t CursorEndLine;
extern int16_t CursorBaseLine;

void DetectCursorLines();
void HideCursor();
// 'P' the normal (underline) cursor, 'G' a block; any other letter gives the normal one.
void SetCursorShape(char shape);
void SetColors(uint8_t foreground, uint8_t background);
// Writes text at (column, row) of the current text window in these colours.
void WriteAt(uint8_t column, uint8_t row, uint8_t foreground, uint8_t background, std::string text);
