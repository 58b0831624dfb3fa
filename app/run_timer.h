// How long the run lasted, reported at the normal end.
#pragma once

// Time of day at the start of the run, in seconds since midnight with hundredths.
extern double RunStartTime;
extern bool RunTimerStarted;

void StartRunTimer();
// Writes " Tiempo Transcurrido: " and HH:MM:SS.hh at the cursor, without a line end; nothing
// at all when the timer was never started.
void ShowElapsedTime();
