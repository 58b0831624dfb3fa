// Copies of the whole text screen, taken before a pop-up and put back after it.
#pragma once

#include <cstdint>

// 25 rows of 80 cells, character then attribute, row by row: the first 4000 bytes of text
// video memory.
struct ScreenBuffer {
  uint8_t bytes[4000];
};

// True when all free memory together is at least size bytes.
bool HasFreeMemory(int16_t size);

// Allocates a buffer, copies the screen into it and sets the reference. With too little
// memory the program ends here, with its message and two tones.
void SaveScreen(ScreenBuffer*& buffer);

// Copies the buffer back to the screen and frees it. The reference is left as it was.
void RestoreScreen(ScreenBuffer* buffer);
