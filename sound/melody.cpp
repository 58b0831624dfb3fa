#include "sound/melody.h"

#include <cmath>

#include "arith/registers.h"
#include "platform/console.h"
#include "platform/dos.h"

const uint8_t* MelodyTable = nullptr;
int16_t MelodyRepeats = 0;
int16_t MelodyPosition = 1;
int16_t MelodyTicksLeft = 0;
double MelodyTempo = 1.0;
volatile bool MelodyPlaying = false;
pc::FarPtr SavedTimerTick;

namespace {

constexpr uint8_t kTimerTickVector = 0x1C;

// The tempo applied to a duration byte, rounded half to even (the processor's rounding mode)
// and kept as a 16-bit count.
int16_t ScaledTicks(uint8_t duration) {
  double ticks = std::nearbyint(MelodyTempo * duration);
  if (!(ticks > -2147483648.0 && ticks < 2147483647.0)) {
    ticks = 0;
  }
  return static_cast<int16_t>(static_cast<int32_t>(ticks));
}

}  // namespace

void PlayMelody(const uint8_t* table, int16_t repeats, double tempo) {
  // Everything the tick routine reads is in place before it may run.
  MelodyTable = table;
  MelodyRepeats = repeats;
  MelodyTempo = tempo;
  MelodyPosition = 1;
  MelodyTicksLeft = 0;
  MelodyPlaying = true;
  if (DosGetVector(kTimerTickVector) == SavedTimerTick) {
    DosSetVector(kTimerTickVector, AddressOf(TimerTickHandler));
  }
}

void TimerTickHandler() {
  if (!MelodyPlaying) {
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
  SpeakerOff();
}

void ResumeMelody() {
  MelodyPlaying = true;
}

void RestoreTimerTick() {
  SpeakerOff();
  DosSetVector(kTimerTickVector, SavedTimerTick);
}
