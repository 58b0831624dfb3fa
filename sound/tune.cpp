#include "sound/melody.h"

// The built-in tune: "La cucaracha", the Mexican folk song, in C major for the PC speaker.
//
// Pairs of (ticks, pitch in units of 10 Hz), at 18.2 ticks a second: an eighth note is 3 ticks,
// a quarter 6. The speaker cannot sound a note twice in a row (the tick that takes the second
// one switches the tone off and on again at the same instant), so a repeated note is cut short
// by a one-tick rest in the plain chorus, and the ornamented chorus avoids repeats altogether.
//
// Pitches: G4 39, A4 44, B4 49, C5 52, D5 59, E5 66, F5 70, G5 78, A5 88, B5 99, C6 105.
// 109 pairs, 15 of them rests, 520 ticks a pass (about 28.6 s).
// clang-format off
const uint8_t TuneTable[] = {
    // Introduction.
    3, 52,  3, 66,  3, 78,  12, 105,                                   // C5 E5 G5 C6
    3, 99,  3, 88,  3, 78,  12, 70,                                    // B5 A5 G5 F5
    3, 66,  3, 59,  3, 49,  18, 39,  9, 0,                             // E5 D5 B4 G4, rest
    // The chorus, plain.
    2, 39,  1, 0,  2, 39,  1, 0,  3, 39,  6, 52,  12, 66,              // G4 G4 G4 C5 E5
    2, 39,  1, 0,  2, 39,  1, 0,  3, 39,  6, 52,  12, 66,              // G4 G4 G4 C5 E5
    2, 52,  1, 0,  3, 52,  2, 49,  1, 0,  3, 49,  2, 44,  1, 0,  3, 44,
    14, 39,  1, 0,                                                     // C5 C5 B4 B4 A4 A4 G4
    2, 39,  1, 0,  2, 39,  1, 0,  3, 39,  6, 49,  12, 59,              // G4 G4 G4 B4 D5
    2, 39,  1, 0,  2, 39,  1, 0,  3, 39,  6, 49,  12, 59,              // G4 G4 G4 B4 D5
    3, 78,  3, 88,  3, 78,  3, 70,  3, 66,  3, 59,  15, 52,  6, 0,     // G5 A5 G5 F5 E5 D5 C5, rest
    // The chorus again, ornamented: runs and turns in place of the repeated notes.
    3, 39,  3, 44,  3, 49,  6, 52,  12, 66,                            // G4 A4 B4 C5 E5
    3, 39,  3, 44,  3, 49,  6, 52,  12, 66,                            // G4 A4 B4 C5 E5
    3, 52,  3, 59,  3, 49,  3, 52,  3, 44,  3, 49,  15, 39,            // C5 D5 B4 C5 A4 B4 G4
    3, 49,  3, 44,  3, 39,  6, 49,  12, 59,                            // B4 A4 G4 B4 D5
    3, 49,  3, 44,  3, 39,  6, 49,  12, 59,                            // B4 A4 G4 B4 D5
    3, 78,  3, 88,  3, 78,  3, 70,  3, 66,  3, 59,  15, 52,            // G5 A5 G5 F5 E5 D5 C5
    // Ending: the last line echoed, then up to the high C.
    3, 66,  3, 78,  3, 88,  3, 78,  3, 66,  3, 59,  12, 52,            // E5 G5 A5 G5 E5 D5 C5
    3, 39,  3, 52,  3, 66,  3, 78,  3, 88,  3, 99,  24, 105,  16, 0,   // G4 C5 E5 G5 A5 B5 C6, rest
    0,
};
// clang-format on
const int TuneTableSize = sizeof TuneTable;
