// Double-line frames, the way every window of the program is drawn.
#pragma once

#include <cstdint>

// Draws the frame in the current text window: top and bottom edges, then the sides, each
// character after a step delay, the corners last. With makeWindow the frame's inside, taken
// as screen coordinates, becomes the text window. Leaves the start-up attribute in force and
// the normal cursor shown.
void DrawFrame(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t foreground,
               int16_t background, uint16_t delayMs, bool makeWindow);
