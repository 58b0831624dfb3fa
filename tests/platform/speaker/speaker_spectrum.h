// Spectra of the speaker's wave, to tell its harmonics from the aliases folded back from above
// half the sample rate.
#pragma once

#include <span>

namespace pc {

struct AliasLevel {
  int hz = 0;            // the pitch measured
  double db = 0;         // of the strongest alias, relative to the fundamental
  int atHz = 0;          // where it lies
  double audibleDb = 0;  // of the strongest alias below 20 kHz
};

// x holds exactly one second of a steady tone of hz at kSpeakerSampleRate. As hz is whole, the
// second holds a whole number of periods, so each harmonic and each alias falls on one bin of
// the second's DFT, with no leakage: every bin that is not an odd multiple of hz is an alias.
AliasLevel WorstAlias(std::span<const float> x, int hz);

// The worst alias of a steady tone of hz played by SpeakerSynth, one second of it after its
// fade in. For a pitch that divides half the sample rate the aliases fall on the harmonics
// themselves and cannot be told apart; such a pitch is measured one Hz lower.
AliasLevel SynthAliases(int hz);

}  // namespace pc
