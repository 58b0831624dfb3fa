/*
 * Blocks its caller for the whole tone, so successive calls never overlap.
 */
#include "screen/tone.h"

#include "platform/pc/console.h"

void SoundTone(unsigned toneHz, unsigned durationMs) {
  SpeakerTone(toneHz);
  Delay(durationMs);
  SpeakerOff();
}
