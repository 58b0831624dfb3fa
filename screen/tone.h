// A tone on the PC speaker for a while, the way every window of the program beeps.
#pragma once

// Sounds toneHz, waits durationMs, then silences the speaker.
void SoundTone(unsigned toneHz, unsigned durationMs);
