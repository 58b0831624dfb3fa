// The PC speaker as the sound card plays it.
//
// On the PC, timer channel 2 drives the speaker cone with a square wave of 1193181 / divisor Hz
// while port 61h gates it on. Here that wave is drawn at 48 kHz: band-limited edges (PolyBLEP)
// so that high tones do not fold back as audible aliases, a short raised-cosine fade at every
// start and stop so that the cone's jumps do not click, and a DC blocker in place of the
// coupling capacitor. A pure computation: no clock, no device, no file.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

namespace pc {

inline constexpr int kSpeakerSampleRate = 48000;

// Samples from the start of a timeline to the nearest sample at kSpeakerSampleRate. Times
// before the start give sample 0.
int64_t NsToSamples(int64_t ns);

class SpeakerSynth {
 public:
  // The peak of a sounding tone, of full scale: loud enough to hear, well short of the level
  // of a modern mix. It is also the ceiling of every sample rendered. The band-limited edges
  // never pass it, but the DC blocker lifts the half-cycle after each edge of low tones (by 27%
  // at 18 Hz, 1% at 440 Hz), and that overshoot is clipped here rather than let through.
  static constexpr float kLevel = 0.25f;
  // Length of the fade in and out: 2 ms, short enough to keep a one-tick beep crisp.
  static constexpr int kRampSamples = kSpeakerSampleRate / 500;
  // Corner of the DC blocker.
  static constexpr double kBlockerHz = 3.0;
  // Tones above this are inaudible and beyond what the edges can be band-limited for; they
  // sound as silence, as a divisor of 1 did on most speakers.
  static constexpr int kMaxHz = 20000;

  SpeakerSynth();

  // From sample atSample on, the speaker plays hz (> 0) or is off (0). Changes come in order
  // of time; one for a sample already rendered takes effect at the next sample rendered.
  void Schedule(int64_t atSample, int hz);

  // Renders the next out.size() samples, from Position() on.
  void Render(std::span<float> out);
  void Render(std::span<int16_t> out);

  // The index of the next sample to be rendered.
  int64_t Position() const { return position_; }

  // No tone sounds or fades and no change is scheduled.
  bool Quiet() const { return !on_ && ramp_ == 0 && pending_.empty(); }

 private:
  struct Change {
    int64_t atSample = 0;
    int hz = 0;
  };

  void Apply(int hz);
  float Next();
  // Whether the next n samples are certainly zero, so they need not be computed.
  bool SilentFor(int64_t n) const;

  std::deque<Change> pending_;
  int64_t position_ = 0;
  bool on_ = false;       // the gate is open: fading in or sounding
  int ramp_ = 0;          // 0 (silent) .. kRampSamples (full level), position on the fade
  double phase_ = 0;      // of the square wave, in cycles, [0, 1)
  double step_ = 0;       // cycles per sample of the tone sounding or fading out
  double blockerIn_ = 0;  // DC blocker: previous input and output
  double blockerOut_ = 0;
  double blockerPole_;
};

}  // namespace pc
