#include "platform/speaker/speaker_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace pc {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// The residual of a unit step band-limited over two samples, for a wave whose edge sits at
// phase 0 and which advances dt cycles a sample: added to the naive wave, it replaces the
// instant jump by a short smooth one.
double Blep(double t, double dt) {
  if (t < dt) {
    const double x = t / dt;
    return x + x - x * x - 1.0;
  }
  if (t > 1.0 - dt) {
    const double x = (t - 1.0) / dt;
    return x * x + x + x + 1.0;
  }
  return 0.0;
}

// Raised cosine: no corner where the fade meets silence or the full level.
double Gain(int ramp) {
  if (ramp >= SpeakerSynth::kRampSamples) {
    return 1.0;
  }
  return 0.5 - 0.5 * std::cos(std::numbers::pi * ramp / SpeakerSynth::kRampSamples);
}

}  // namespace

int64_t NsToSamples(int64_t ns) {
  if (ns <= 0) {
    return 0;
  }
  // Whole seconds apart, so that the product cannot overflow however long the machine runs.
  return ns / kNsPerSecond * kSpeakerSampleRate +
         (ns % kNsPerSecond * kSpeakerSampleRate + kNsPerSecond / 2) / kNsPerSecond;
}

SpeakerSynth::SpeakerSynth()
    : blockerPole_(std::exp(-2.0 * std::numbers::pi * kBlockerHz / kSpeakerSampleRate)) {}

void SpeakerSynth::Schedule(int64_t atSample, int hz) {
  if (!pending_.empty()) {
    atSample = std::max(atSample, pending_.back().atSample);
  }
  pending_.push_back({atSample, hz});
}

void SpeakerSynth::Apply(int hz) {
  if (hz <= 0 || hz > kMaxHz) {
    // The wave fades out at the tone it had.
    on_ = false;
    return;
  }
  if (ramp_ == 0) {
    // From silence, start in the middle of the high half: on an edge, the band-limited wave
    // would render the tone's first sample as 0.
    phase_ = 0.25;
  }
  // A new tone while one sounds keeps the phase, so the wave has no extra jump.
  step_ = static_cast<double>(hz) / kSpeakerSampleRate;
  on_ = true;
}

float SpeakerSynth::Next() {
  if (on_) {
    ramp_ = std::min(ramp_ + 1, kRampSamples);
  } else if (ramp_ > 0) {
    --ramp_;
  }
  double x = 0.0;
  if (ramp_ > 0) {
    double falling = phase_ + 0.5;
    if (falling >= 1.0) {
      falling -= 1.0;
    }
    const double square = (phase_ < 0.5 ? 1.0 : -1.0) + Blep(phase_, step_) - Blep(falling, step_);
    x = square * Gain(ramp_);
    phase_ += step_;
    if (phase_ >= 1.0) {
      phase_ -= 1.0;
    }
  }
  double y = x - blockerIn_ + blockerPole_ * blockerOut_;
  if (x == 0.0 && blockerIn_ == 0.0 && std::abs(y) < 1e-6) {
    // The blocker's tail is far below one step of 16 bits: end it, so silence is exact.
    y = 0.0;
  }
  blockerIn_ = x;
  blockerOut_ = y;
  return std::clamp(static_cast<float>(y) * kLevel, -kLevel, kLevel);
}

bool SpeakerSynth::SilentFor(int64_t n) const {
  return !on_ && ramp_ == 0 && blockerIn_ == 0.0 && blockerOut_ == 0.0 &&
         (pending_.empty() || pending_.front().atSample >= position_ + n);
}

void SpeakerSynth::Render(std::span<float> out) {
  size_t done = 0;
  while (done < out.size()) {
    while (!pending_.empty() && pending_.front().atSample <= position_) {
      Apply(pending_.front().hz);
      pending_.pop_front();
    }
    int64_t run = static_cast<int64_t>(out.size() - done);
    if (!pending_.empty()) {
      run = std::min(run, pending_.front().atSample - position_);
    }
    const auto part = out.subspan(done, static_cast<size_t>(run));
    if (SilentFor(run)) {
      std::fill(part.begin(), part.end(), 0.0f);
    } else {
      for (float& sample : part) {
        sample = Next();
      }
    }
    done += part.size();
    position_ += run;
  }
}

void SpeakerSynth::Render(std::span<int16_t> out) {
  std::array<float, 256> chunk;
  while (!out.empty()) {
    const size_t n = std::min(out.size(), chunk.size());
    Render(std::span<float>(chunk.data(), n));
    for (size_t i = 0; i < n; ++i) {
      out[i] = static_cast<int16_t>(std::lrint(chunk[i] * 32767.0f));
    }
    out = out.subspan(n);
  }
}

}  // namespace pc
