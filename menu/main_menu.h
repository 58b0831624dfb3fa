// The main menu: the program's home screen and its dispatcher.
#pragma once

// Runs until the user leaves; returns with the whole screen as the text window, cleared in
// the start-up attribute, the cursor at (1,1).
void MainMenu();
