// The page in a web browser as the machine's screen, keyboard, mouse, clock and speaker.
//
// The page (web/page.js) owns a terminal widget and an audio worklet and hands this host the
// functions it calls: the bytes to show, the bytes typed, a wait on a promise that input or a
// timer resolves, the speaker's changes. The whole machine runs on the page's one thread; a
// wait suspends the program (Asyncify) and gives the browser its thread back.
#pragma once

#include "platform/pc/machine.h"

namespace pc {

// Runs program on a machine shown on the page and returns the program's exit code. The final
// screen stays on the page and the speaker is left off.
int RunInBrowser(const Options& options, void (*program)());

}  // namespace pc
