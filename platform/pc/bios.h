// BIOS services and the memory the program reads directly.
#pragma once

#include <cstdint>

// A byte of the emulated memory: the BIOS data area (segment 0040h), the monochrome text
// memory (B000h) and the colour text memory (B800h). Other addresses read as 0 and ignore writes.
uint8_t& Mem(uint16_t segment, uint16_t offset);

inline constexpr uint16_t kBiosDataSegment = 0x0040;
inline constexpr uint16_t kVideoModeOffset = 0x0049;  // current video mode; 7 = monochrome
inline constexpr uint16_t kMonoTextSegment = 0xB000;
inline constexpr uint16_t kColorTextSegment = 0xB800;

// INT 10h function 00h: sets the video mode. Mode 3 (and 7) clear the screen in light grey on
// black, home the cursor and give it the adapter's normal shape.
void BiosSetVideoMode(uint8_t mode);

// INT 10h function 01h: cursor type. CH = start scan line (bit 5 set hides the cursor),
// CL = end scan line.
void BiosSetCursorType(uint8_t startLine, uint8_t endLine);

namespace pc {
// The 4000 bytes of the text page on display (B000h in mode 7, else B800h).
uint8_t* ActiveTextPage();
bool CursorHidden();
}  // namespace pc
