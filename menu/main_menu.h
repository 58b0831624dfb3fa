// The main menu: the program's home screen and its dispatcher.
#pragma once

// The choice of the current cycle: the upper-cased key last read, or the key of the label a
// click chose; 0 at the start of every cycle, Esc (27) when the user leaves.
extern char MenuKey;

// Runs until the user leaves; returns with the whole screen as the text window, cleared in
// the start-up attribute, the cursor at (1,1).
void MainMenu();
