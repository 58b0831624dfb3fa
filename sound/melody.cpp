#include "sound/melody.h"

#include <algorithm>
#include <cmath>

#include "arith/registers.h"
#include "platform/pc/console.h"
#include "platform/pc/dos.h"

const uint8_t* MelodyTable = nullptr;
int16_t MelodyRepeats = 0;
int16_t MelodyPosition = 1;
int16_t MelodyTicksLeft = 0;
double MelodyTempo = 1.0;
volatile bool MelodyPlaying = false;
pc::FarPtr SavedTimerTick;

namespace {

constexpr uint8_t kTimerTickVector = 0x1C;

// The tempo applied to a duration byte, rounded half to even (the processor's rounding mode).
// A product beyond the 16-bit count is held at its limit: wrapped, a long note would turn into a
// one-tick one, or a negative count would wrap on its first step to 32767 ticks of waiting.
int16_t ScaledTicks(uint8_t duration) {
  const double ticks = std::nearbyint(MelodyTempo * duration);
  if (std::isnan(ticks)) {
    return 0;
  }
  return static_cast<int16_t>(std::clamp(ticks, -32767.0, 32767.0));
}

// Tells the machine whether a tick has anything to do here, so that it need not wake for
// ticks while the tune is paused.
void TellTickIdle(bool idle) {
  SetTickRoutineIdle(TimerTickHandler, idle);
}

}  // namespace

void PlayMelody(const uint8_t* table, int16_t repeats, double tempo) {
  // Everything the tick routine reads is in place before it may run, even when a tune is
  // playing already: until the new one is complete no tick may step the old one.
  MelodyPlaying = false;
  MelodyTable = table;
  MelodyRepeats = repeats;
  MelodyTempo = tempo;
  MelodyPosition = 1;
  MelodyTicksLeft = 0;
  TellTickIdle(false);
  MelodyPlaying = true;
  if (DosGetVector(kTimerTickVector) == SavedTimerTick) {
    DosSetVector(kTimerTickVector, AddressOf(TimerTickHandler));
  }
}

void TimerTickHandler() {
  // Resumed before any tune was armed there is nothing to read.
  if (!MelodyPlaying || MelodyTable == nullptr) {
    TellTickIdle(true);
    return;
  }
  if (MelodyTicksLeft <= 0) {
    SpeakerOff();
    const uint8_t duration = MelodyTable[MelodyPosition - 1];
    if (duration != 0) {
      MelodyTicksLeft = ScaledTicks(duration);
      MelodyPosition = Suma(MelodyPosition, 1);
      const auto hz = static_cast<uint16_t>(MelodyTable[MelodyPosition - 1] * 10);
      SpeakerTone(hz);
      MelodyPosition = Suma(MelodyPosition, 1);
    } else {
      // The end of a pass. After the last one the position stays on the terminator.
      if (MelodyRepeats == 1) {
        SpeakerOff();
        MelodyPlaying = false;
      } else {
        if (MelodyRepeats > 1) {
          MelodyRepeats = Resta(MelodyRepeats, 1);
        }
        MelodyPosition = 1;
      }
    }
  }
  MelodyTicksLeft = Resta(MelodyTicksLeft, 1);
}

void StopMelody() {
  MelodyPlaying = false;
  TellTickIdle(true);
  SpeakerOff();
}

void ResumeMelody() {
  TellTickIdle(false);
  MelodyPlaying = true;
}

void RestoreTimerTick() {
  // The vector first: a tick that fell due between the two would otherwise step the tune once
  // more and leave its next tone sounding after the speaker had been switched off.
  DosSetVector(kTimerTickVector, SavedTimerTick);
  SpeakerOff();
}
