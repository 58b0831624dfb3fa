// The page in a web browser as the machine's screen, keyboard, mouse, clock and speaker.
//
// The page (web/page.js) owns a terminal widget and an audio worklet and hands this host the
// functions it calls: the bytes to show, the bytes typed, a wait on a promise that input or a
// timer resolves, the speaker's changes. The whole machine runs on the page's one thread; a
// wait suspends the program (Asyncify) and gives the browser its thread back.
#pragma once

#include "platform/pc/machine.h"

namespace pc {

// Runs program on a machine shown on the page. The final screen stays on the page and the
// speaker is left off; the run ends with a JavaScript exception that holds the program's exit
// code ({calcExitStatus}), thrown out of the module from where the program ended.
[[noreturn]] void RunInBrowser(const Options& options, void (*program)());

}  // namespace pc
