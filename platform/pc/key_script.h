// Key scripts: a demonstration typed into the machine by itself, as a user at its keyboard and
// mouse would have typed it.
//
// A script is UTF-8 text. A character stands for the key that types it (a character of code page
// 437 beyond ASCII as the terminal's keyboard gives it: that character with scan code 0).
// Names in braces stand for the other keys and for the mouse:
//   {Enter} {Esc} {Backspace} {Tab} {Delete} {F1} to {F4}
//   {Ctrl+A} to {Ctrl+Z}, {Alt+A} to {Alt+Z}, {Alt+0} to {Alt+9}, {Alt+-}, {Alt+=}
//   {click C,R} {right C,R}  a press and a release of the left or right button on screen cell
//                            column C (1-80), row R (1-25)
//   {pause MS}               MS milliseconds more before the next key or click
//   {{ }}                    the braces themselves
// A name, or a character in braces, followed by *N is typed N times (1 to 9999) in a row:
// {Enter*11}, {Backspace*3}, {click 23,7*2}, {pause 500*4}, {0*5}.
// Names are read without regard to case.
//
// The typist types one step each time the program asks for a key (tests or reads the keyboard
// with the buffer empty), once the pace has passed since it asked, so that nothing is typed
// ahead of the program. A click's press and release are each given at an asking of their own,
// the release without the pace, so that a program polling the driver sees both. A key or a
// button pressed by the user ends the script; the rest is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/machine.h"

namespace pc {

inline constexpr int64_t kMaxPauseMs = 3'600'000;
inline constexpr int kMaxRepeat = 9999;
// The longest typed script kept (TypedScript): some thousands of operations.
inline constexpr size_t kMaxTypedScript = 64 << 10;

struct ParsedKeyScript {
  std::vector<ScriptStep> steps;
  // When the script is malformed: the place, in characters from 1 (for a name in braces, its
  // opening brace), and why, in one line of ASCII. 0 when it is well formed.
  size_t errorPosition = 0;
  std::string error;
};

ParsedKeyScript ParseKeyScript(std::string_view script);

// The script that types these steps, repeats in the repeat form where that is shorter. Keys the
// syntax has no name for (the arrows, F5 to F10, Shift+Tab and the like, which this program
// does nothing with) are left out.
std::string FormatKeyScript(const std::vector<ScriptStep>& steps);

// Starts typing a script that ParseKeyScript accepted (nothing for one it refused) at this pace.
void StartKeyScript(std::string_view script, int paceMs);

// Whether steps are left to type.
bool KeyScriptActive();

// The script of every key and click typed since boot, by the user or the script, with the
// script's pauses: opened with the same settings, it takes the program to where it is now.
// Kept only when the options ask for it (keepTyped), and only up to kMaxTypedScript bytes:
// empty past that, and TypedScriptTooLong says so.
std::string TypedScript();
bool TypedScriptTooLong();

namespace typist {

// The console's wait for a key, with the buffer empty: sleeps until input, the next timer tick
// that can have an effect or the time of the script's next step, and types that step when it
// is due.
void AwaitKey();

// The host handed on a key, or the mouse's state (driver units, buttons held): recorded; a
// key, or a button pressed, ends the script.
void UserKey(Key key);
void UserMouse(int x, int y, int buttons);

}  // namespace typist

}  // namespace pc
