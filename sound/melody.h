// The tune played in the background on the timer tick (INT 1Ch).
//
// A tune is a run of byte pairs: duration in ticks (1-255), then pitch in units of 10 Hz
// (0 and 1 are rests). A duration byte of 0 ends the tune and has no pitch after it.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

extern const uint8_t TuneTable[];
extern const int TuneTableSize;  // bytes, the terminator included

extern const uint8_t* MelodyTable;
extern int16_t MelodyRepeats;   // passes still to play; 0 or less: endless
extern int16_t MelodyPosition;  // next byte to read, from 1
extern int16_t MelodyTicksLeft;
extern double MelodyTempo;
extern volatile bool MelodyPlaying;
extern pc::FarPtr SavedTimerTick;

void PlayMelody(const uint8_t* table, int16_t repeats, double tempo);
void TimerTickHandler();
void StopMelody();
void ResumeMelody();
void RestoreTimerTick();
