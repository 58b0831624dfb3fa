// Console services: the text window, cursor, colours, keys, line input, conversions, timing,
// speaker, memory and program end, as a DOS program's run-time library gives them.
//
// Positions are (column, row) from 1 within the current text window. Texts are UTF-8 and are
// written to video memory as code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text window, in screen coordinates from 1. An empty rectangle or one that leaves the screen
// is refused. The cursor goes to the window's top-left cell.
void SetWindow(int left, int top, int right, int bottom);
void ClearWindow();      // blanks in the current attribute; cursor to (1,1)
void ClearToEndOfRow();  // from the cursor to the window's right edge; the cursor stays
void MoveCursor(int column, int row);  // outside the window: ignored
int CursorColumn();                    // within the window
int CursorRow();

// Attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
void SetForeground(int color);  // above 15: blinking, colour mod 16
void SetBackground(int color);  // low three bits
void RestoreStartupAttribute();
uint8_t CurrentAttribute();
uint8_t StartupAttribute();

// Writing at the cursor, with an optional width (blanks in front). Wraps at the window's right
// edge and scrolls at its bottom; 13 goes to the left edge, 10 one row down, 8 one column back,
// 7 beeps and writes nothing.
void Write(std::string_view text, int width = 0);
void WriteChar(char c, int width = 0);
void WriteInt(int32_t value, int width = 0);
void WriteLineEnd();

// Keys.
bool KeyPressed();  // a key is waiting, or the second code of an extended key is pending
uint8_t ReadKey();  // waits; an extended key gives 0, then its scan code

// Line input: echo at the cursor, at most 126 characters, editing keys; Enter ends the line
// and moves the cursor to column 1 of the next row. Returns the line as UTF-8.
std::string ReadLine();
inline constexpr int kMaxLineLength = 126;

// Conversions.
int32_t TextToInteger(std::string_view text, int& errorPosition);  // errorPosition 0 = ok
std::string IntegerToText(int32_t value);
std::string RealToText(double value, int decimals);  // rounded half up, "-" when negative
uint8_t UpperCase(uint8_t c);                        // only a-z change

// Timing and the speaker.
void Delay(unsigned ms);
void SpeakerTone(unsigned hz);  // 18 Hz or less: the speaker stays as it was
void SpeakerOff();

// Ctrl-Break checking: while it is off, Ctrl-Break only gives character 3 to a key read.
void SetCtrlBreakChecking(bool on);

// Memory from the program's heap.
void* Allocate(int32_t bytes);  // nullptr when the heap cannot give it
void Release(void* block, int32_t bytes);
int32_t TotalFreeMemory();

// Ends the program with an exit code.
[[noreturn]] void EndProgram(int exitCode);

namespace pc {
// Console start-up, before the program's first step: a graphics mode is switched to mode 3,
// the whole screen becomes the text window, and the attribute under the cursor (blink bit
// cleared) becomes the start-up attribute and the current one.
void ConsoleStartup();
}  // namespace pc
