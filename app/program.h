// The calculator's entry point: start-up, the main menu, shutdown.
#pragma once

// Ctrl-Break checking, for the console and for DOS, taken from this one setting at start.
inline constexpr bool CtrlBreakCheck = false;

// Runs the whole program; ends it with EndProgram and never returns.
[[noreturn]] void CalculatorProgram();
