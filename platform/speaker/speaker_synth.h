// The PC speaker as the sound card plays it.
//
// On the PC, timer channel 2 drives the speaker cone with a square wave of 1193181 / divisor Hz
// while port 61h gates it on. Here that wave is drawn at 48 kHz as if it had been filtered
// below 24 kHz before being sampled: every edge is a band-limited step (a Kaiser-windowed sinc,
// integrated), so that no partial above half the sample rate folds back as an audible alias. A
// short raised-cosine fade at every start and stop keeps the cone's jumps from clicking. The
// wave is symmetric about zero, so it needs no DC blocker and leaves no tail after a note.
// A pure computation: no clock, no device, no file.
#pragma once

#include <array>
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
  // The level of the square wave's flat tops, of full scale: loud enough to hear, well short of
  // the level of a modern mix. The band-limited edges overshoot it by up to 9%, and tones so
  // high that only their fundamental is left (a sine of 4/pi of the square's level) by 27%:
  // no sample ever passes kPeak.
  static constexpr float kLevel = 0.25f;
  static constexpr float kPeak = kLevel * 1.28f;
  // Length of the fade in and out: 2 ms, short enough to keep a one-tick beep crisp.
  static constexpr int kRampSamples = kSpeakerSampleRate / 500;
  // A band-limited edge rings for this many samples on either side of its centre. The wave
  // therefore sounds this much after each change is scheduled (0.67 ms), the same for every
  // change, so that an edge's lead-in is known before it is rendered.
  static constexpr int kDelaySamples = 32;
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

  // Passes over the next samples, silent as Quiet() says they are, without rendering them.
  void Skip(int64_t samples) { position_ += samples; }

  // The index of the next sample to be rendered.
  int64_t Position() const { return position_; }

  // No tone sounds or fades and no change is scheduled.
  bool Quiet() const { return !Running() && pending_.empty(); }

 private:
  struct Change {
    int64_t atSample = 0;
    int hz = 0;
  };
  // A power of two above the span of an edge and the delay.
  static constexpr int kRing = 128;

  void Apply(int hz);
  float Next();
  // The oscillator runs: the gate is open, the wave fades, or the delayed output still holds
  // some of it.
  bool Running() const { return on_ || ramp_ > 0 || tail_ > 0; }

  std::deque<Change> pending_;
  int64_t position_ = 0;
  bool on_ = false;   // the gate is open: fading in or sounding
  int ramp_ = 0;      // 0 (silent) .. kRampSamples (full level), position on the fade
  int tail_ = 0;      // samples left until a finished fade has passed the delay
  double phase_ = 0;  // of the square wave, in cycles, [0, 1): high in the first half
  double step_ = 0;   // cycles per sample of the tone sounding or fading out
  double level_ = 0;  // the unfiltered wave: +1, -1
  // Indexed by sample modulo kRing: what the band-limited edges add to the unfiltered wave,
  // and the fade's gain, read kDelaySamples later.
  std::array<double, kRing> residual_{};
  std::array<double, kRing> gain_{};
};

}  // namespace pc
