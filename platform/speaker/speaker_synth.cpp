#include "platform/speaker/speaker_synth.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace pc {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// The band-limited step. Its kernel is a sinc cut off at 21.5 kHz under a Kaiser window of
// beta 8 spanning kDelaySamples on either side: down by 80 dB from 23.4 kHz on, so that a
// partial folded back from above 24 kHz is at least that far under its own level, and flat to
// 0.01 dB below 19 kHz, so that the audible harmonics keep their levels.
constexpr double kCutoffHz = 21500.0;
constexpr double kKaiserBeta = 8.0;
constexpr int kEdgeSamples = 2 * SpeakerSynth::kDelaySamples;
// The step is tabulated at this many points a sample and read between them by linear
// interpolation, whose error stays about 100 dB under the edge.
constexpr int kPhases = 256;

// sin x for the arguments here (|x| under 100), by its Taylor series once x is folded into
// [-pi/2, pi/2] (terms up to x^25): within 2e-14 of the library's sin, against the float
// table's 6e-8. The library's would take with it the reduction of any argument up to 1e308,
// whose table of 2/pi is 3 KB of the web page.
double Sine(double x) {
  constexpr double kPi = std::numbers::pi;
  x -= 2.0 * kPi * std::nearbyint(x / (2.0 * kPi));
  if (x > kPi / 2) {
    x = kPi - x;
  } else if (x < -kPi / 2) {
    x = -kPi - x;
  }
  double sum = x, term = x;
  for (int k = 1; k <= 12; ++k) {
    term *= -x * x / ((2.0 * k) * (2.0 * k + 1.0));
    sum += term;
  }
  return sum;
}

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; term > 1e-17 * sum; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

// r(x) = step(x - kDelaySamples) - 1 at x = i / kPhases for i in 0 .. kEdgeSamples * kPhases:
// what an edge of height 1 adds, x samples after it, to a wave that jumps at the edge itself.
// It runs from -1 (just after the edge, where the delayed step has not begun) to 0.
const std::vector<float>& StepResidual() {
  static const std::vector<float> table = [] {
    constexpr int kPoints = kEdgeSamples * kPhases;
    constexpr double kHalf = SpeakerSynth::kDelaySamples;
    const double fc = kCutoffHz / kSpeakerSampleRate;  // cycles a sample
    const double i0Beta = BesselI0(kKaiserBeta);
    const auto kernel = [&](double u) {
      const double w = u / kHalf;
      if (w <= -1.0 || w >= 1.0) {
        return 0.0;
      }
      const double x = 2.0 * std::numbers::pi * fc * u;
      const double sinc = x == 0.0 ? 1.0 : Sine(x) / x;
      return 2.0 * fc * sinc * BesselI0(kKaiserBeta * std::sqrt(1.0 - w * w)) / i0Beta;
    };
    // Cumulative Simpson's rule over each table interval, each kernel value computed once: the
    // kernel is smooth on the scale of an interval (a 256th of a sample, against a period of
    // over two samples at the cut-off), so the rule's error is far below a float's. Computed
    // when the first synthesizer is made, it costs well under a millisecond.
    std::vector<double> step(kPoints + 1, 0.0);
    const double h = 1.0 / kPhases;
    double sum = 0.0;
    double left = kernel(-kHalf);
    for (int i = 0; i < kPoints; ++i) {
      const double u = -kHalf + i * h;
      const double right = kernel(u + h);
      sum += h / 6.0 * (left + 4.0 * kernel(u + h / 2) + right);
      left = right;
      step[i + 1] = sum;
    }
    std::vector<float> residual(kPoints + 2, 0.0f);
    for (int i = 0; i <= kPoints; ++i) {
      residual[i] = static_cast<float>(step[i] / sum - 1.0);
    }
    return residual;
  }();
  return table;
}

// Raised cosine: no corner where the fade meets silence or the full level.
double Gain(int ramp) {
  if (ramp >= SpeakerSynth::kRampSamples) {
    return 1.0;
  }
  // cos t = sin(pi/2 - t).
  const double t = static_cast<double>(ramp) / SpeakerSynth::kRampSamples;
  return 0.5 - 0.5 * Sine(std::numbers::pi * (0.5 - t));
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

SpeakerSynth::SpeakerSynth() {
  StepResidual();
}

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
  if (!Running()) {
    // From silence, start in the middle of the high half, away from an edge, so the fade
    // alone shapes the start.
    phase_ = 0.25;
    level_ = 1.0;
    residual_.fill(0.0);
    gain_.fill(0.0);
  }
  // A new tone while one sounds keeps the phase, so the wave has no extra jump.
  step_ = static_cast<double>(hz) / kSpeakerSampleRate;
  on_ = true;
}

float SpeakerSynth::Next() {
  constexpr int64_t kMask = kRing - 1;
  if (on_) {
    ramp_ = std::min(ramp_ + 1, kRampSamples);
  } else if (ramp_ > 0) {
    --ramp_;
  }
  const double gain = Gain(ramp_);
  gain_[static_cast<size_t>(position_ & kMask)] = gain;
  if (gain > 0.0) {
    tail_ = kDelaySamples + 1;
  } else if (tail_ > 0) {
    --tail_;
  }
  double& residual = residual_[static_cast<size_t>(position_ & kMask)];
  const double wave = level_ + residual;
  residual = 0.0;
  const double delayedGain = gain_[static_cast<size_t>((position_ - kDelaySamples) & kMask)];

  // The wave between this sample and the next: at most one edge, as a tone below kMaxHz takes
  // more than two samples a cycle. The edge falls tau of a sample after this one.
  const double before = phase_;
  phase_ += step_;
  double edge = 0.0, tau = 0.0;
  if (before < 0.5 && phase_ >= 0.5) {
    edge = -2.0;
    tau = (0.5 - before) / step_;
  } else if (phase_ >= 1.0) {
    edge = 2.0;
    tau = (1.0 - before) / step_;
    phase_ -= 1.0;
  }
  if (edge != 0.0) {
    level_ += edge;
    const std::vector<float>& table = StepResidual();
    const double at = (1.0 - tau) * kPhases;
    const int first = std::clamp(static_cast<int>(at), 0, kPhases - 1);
    const double frac = at - first;
    for (int j = 0; j < kEdgeSamples; ++j) {
      const size_t i = static_cast<size_t>(j * kPhases + first);
      const double r = table[i] + frac * (table[i + 1] - table[i]);
      residual_[static_cast<size_t>((position_ + 1 + j) & kMask)] += edge * r;
    }
  }
  return static_cast<float>(kLevel * delayedGain * wave);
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
    size_t i = 0;
    for (; i < part.size() && Running(); ++i) {
      part[i] = Next();
      ++position_;
    }
    // Silent until the next change: nothing to compute.
    std::fill(part.begin() + static_cast<std::ptrdiff_t>(i), part.end(), 0.0f);
    position_ += static_cast<int64_t>(part.size() - i);
    done += part.size();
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
