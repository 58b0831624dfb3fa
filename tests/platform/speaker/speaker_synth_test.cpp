#include "platform/speaker/speaker_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace pc {
namespace {

constexpr float kLevel = SpeakerSynth::kLevel;
constexpr double kRate = kSpeakerSampleRate;
// One tick of the PC's timer, 65536 counts of 1193181 Hz.
constexpr int64_t kTickNs = 65536LL * 1'000'000'000 / 1193181;

std::vector<float> Render(SpeakerSynth& synth, int64_t samples) {
  std::vector<float> out(static_cast<size_t>(samples));
  synth.Render(out);
  return out;
}

float Peak(const std::vector<float>& x, int64_t from, int64_t to) {
  float peak = 0;
  for (int64_t i = from; i < to; ++i) {
    peak = std::max(peak, std::abs(x[static_cast<size_t>(i)]));
  }
  return peak;
}

// Times, in samples, at which the wave crosses zero upwards, between two samples.
std::vector<double> RisingCrossings(const std::vector<float>& x, int64_t from, int64_t to) {
  std::vector<double> crossings;
  for (int64_t i = from + 1; i < to; ++i) {
    const float a = x[static_cast<size_t>(i - 1)], b = x[static_cast<size_t>(i)];
    if (a < 0 && b >= 0) {
      crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
    }
  }
  return crossings;
}

TEST(SpeakerSynth, ThreeTicksOf440HzSoundAsWrittenAndFadeInAndOut) {
  constexpr int64_t kOn = 4800;
  const int64_t off = kOn + NsToSamples(3 * kTickNs);
  SpeakerSynth synth;
  synth.Schedule(kOn, 440);
  synth.Schedule(off, 0);
  const std::vector<float> x = Render(synth, 48000);

  const std::vector<double> up = RisingCrossings(x, kOn, off);
  ASSERT_GE(up.size(), 60u);
  const double hz = (static_cast<double>(up.size()) - 1) * kRate / (up.back() - up.front());
  EXPECT_NEAR(hz, 440.0, 4.4);

  // Length between the points where the fades pass half the level.
  const auto loud = [&](float v) { return std::abs(v) >= kLevel / 2; };
  const auto first = std::find_if(x.begin(), x.end(), loud) - x.begin();
  const auto last = x.rend() - std::find_if(x.rbegin(), x.rend(), loud) - 1;
  EXPECT_NEAR(static_cast<double>(last - first) / kRate * 1000.0, 3 * kTickNs / 1e6, 2.0);

  EXPECT_LE(Peak(x, 0, 48000), kLevel);
  EXPECT_GE(Peak(x, kOn, off), 0.98f * kLevel);
  EXPECT_EQ(Peak(x, 0, kOn), 0.0f);

  // Each half millisecond of the fades is louder (softer) than the one before, from a start
  // far below the level: no jump at the gate.
  constexpr int kHalfMs = 24;
  constexpr int kRamp = SpeakerSynth::kRampSamples;
  EXPECT_LT(Peak(x, kOn, kOn + kHalfMs), 0.2f * kLevel);
  EXPECT_LT(Peak(x, off + kRamp - kHalfMs, off + kRamp), 0.2f * kLevel);
  for (int64_t at = 0; at + 2 * kHalfMs <= kRamp; at += kHalfMs) {
    EXPECT_LT(Peak(x, kOn + at, kOn + at + kHalfMs),
              Peak(x, kOn + at + kHalfMs, kOn + at + 2 * kHalfMs))
        << "fade in at sample " << at;
    EXPECT_GT(Peak(x, off + at, off + at + kHalfMs),
              Peak(x, off + at + kHalfMs, off + at + 2 * kHalfMs))
        << "fade out at sample " << at;
  }
  EXPECT_GE(Peak(x, kOn + kRamp, kOn + kRamp + 200), 0.98f * kLevel);

  // After the fade only the DC blocker's small tail remains, and then true silence.
  EXPECT_LT(Peak(x, off + kRamp, off + kRamp + 4800), 0.01f * kLevel);
  EXPECT_EQ(Peak(x, 47000, 48000), 0.0f);
}

TEST(SpeakerSynth, NoPitchGoesBeyondTheLevel) {
  for (int hz : {18, 37, 100, 440, 2550, 12000, 19999}) {
    SpeakerSynth synth;
    synth.Schedule(0, hz);
    const std::vector<float> x = Render(synth, 48000);
    EXPECT_LE(Peak(x, 0, 48000), kLevel) << hz << " Hz";
    EXPECT_GE(Peak(x, 0, 48000), 0.6f * kLevel) << hz << " Hz";
  }
}

TEST(SpeakerSynth, InaudibleTonesAreSilent) {
  for (int hz : {-5, 0, 20001, 1193181}) {
    SpeakerSynth synth;
    synth.Schedule(10, hz);
    const std::vector<float> x = Render(synth, 4800);
    EXPECT_EQ(Peak(x, 0, 4800), 0.0f) << hz << " Hz";
  }
}

// Power of x at f Hz (Goertzel); for a whole number of periods in the window, the exact
// DFT bin.
double PowerAt(const std::vector<float>& x, size_t from, size_t n, double hz) {
  const double w = 2.0 * std::numbers::pi * hz / kRate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = x[from + i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * power / (static_cast<double>(n) * static_cast<double>(n));
}

TEST(SpeakerSynth, HighTonesBarelyAlias) {
  // One second of a steady 2550 Hz tone holds exactly 2550 periods, so its harmonics and the
  // aliases of those above 24 kHz all fall on exact bins. What is not in the harmonics below
  // 24 kHz is folded back from above.
  constexpr int kHz = 2550;
  SpeakerSynth synth;
  synth.Schedule(0, kHz);
  const std::vector<float> x = Render(synth, 96000);
  constexpr size_t kFrom = 48000, kN = 48000;
  double total = 0;
  for (size_t i = kFrom; i < kFrom + kN; ++i) {
    total += static_cast<double>(x[i]) * x[i];
  }
  total /= kN;
  double harmonics = 0;
  for (int f = kHz; f < kSpeakerSampleRate / 2; f += 2 * kHz) {
    harmonics += PowerAt(x, kFrom, kN, f);
  }
  // A naive square wave leaves 4% of its power (-14 dB) in aliases at this pitch.
  EXPECT_LT((total - harmonics) / total, 1e-3);
  // The 19th harmonic folds back to 450 Hz, in the middle of the audible band.
  EXPECT_LT(PowerAt(x, kFrom, kN, 450) / PowerAt(x, kFrom, kN, kHz), 1e-4);
}

TEST(SpeakerSynth, ChangesLandAtTheirSampleWhateverTheBlocks) {
  constexpr int64_t kOn = 1000, kHigher = 3333, kOff = 6001, kLength = 9000;
  const auto schedule = [&](SpeakerSynth& synth, bool withOff) {
    synth.Schedule(kOn, 440);
    synth.Schedule(kHigher, 880);
    if (withOff) {
      synth.Schedule(kOff, 0);
    }
  };
  SpeakerSynth whole;
  schedule(whole, true);
  const std::vector<float> reference = Render(whole, kLength);

  EXPECT_EQ(Peak(reference, 0, kOn), 0.0f);
  EXPECT_NE(reference[kOn], 0.0f);
  // Without the stop the wave is the same up to the sample before it, and differs from it on
  // (or a few samples later, where the overshoot of the DC blocker is clipped at the level).
  SpeakerSynth noOff;
  schedule(noOff, false);
  const std::vector<float> sounding = Render(noOff, kLength);
  const auto differs =
      std::mismatch(sounding.begin(), sounding.end(), reference.begin()).first - sounding.begin();
  EXPECT_GE(differs, kOff);
  EXPECT_LT(differs, kOff + 8);

  for (const std::vector<int64_t>& blocks :
       std::vector<std::vector<int64_t>>{{256}, {1}, {7, 500, 1, 3000}, {999, 1, 1, 2333}}) {
    SpeakerSynth synth;
    schedule(synth, true);
    std::vector<float> pieced;
    for (size_t i = 0; synth.Position() < kLength; ++i) {
      const int64_t n = std::min(blocks[i % blocks.size()], kLength - synth.Position());
      const std::vector<float> block = Render(synth, n);
      pieced.insert(pieced.end(), block.begin(), block.end());
    }
    EXPECT_EQ(pieced, reference) << "first block of " << blocks.front();
  }
}

TEST(SpeakerSynth, ANewToneWhileOneSoundsKeepsLevelAndPhase) {
  // The change falls late in a high half-cycle of 440 Hz: a wave started afresh there would
  // hold the high half for longer than either tone's.
  constexpr int64_t kChange = 4800 + 22;
  SpeakerSynth synth;
  synth.Schedule(0, 440);
  synth.Schedule(kChange, 880);
  const std::vector<float> x = Render(synth, 9600);

  EXPECT_GE(Peak(x, kChange - 200, kChange), 0.98f * kLevel);
  for (int64_t at = kChange - 30; at < kChange + 300; at += 30) {
    EXPECT_GE(Peak(x, at, at + 30), 0.95f * kLevel) << "at sample " << at;
  }
  std::vector<double> edges;
  for (int64_t i = 4000; i < 6000; ++i) {
    if ((x[static_cast<size_t>(i - 1)] < 0) != (x[static_cast<size_t>(i)] < 0)) {
      edges.push_back(static_cast<double>(i));
    }
  }
  for (size_t i = 1; i < edges.size(); ++i) {
    EXPECT_GE(edges[i] - edges[i - 1], kRate / 880 / 2 - 2) << "near sample " << edges[i];
    EXPECT_LE(edges[i] - edges[i - 1], kRate / 440 / 2 + 2) << "near sample " << edges[i];
  }
}

TEST(SpeakerSynth, NanosecondsRoundToTheNearestSample) {
  struct Case {
    int64_t ns;
    int64_t samples;
  };
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {-1'000'000, 0},
                                         {10'416, 0},
                                         {10'417, 1},
                                         {1'000'000'000, 48000},
                                         {3 * kTickNs, 7909},
                                         // 100 hours: the product in nanoseconds overflows.
                                         {360'000'000'000'000, 17'280'000'000}}) {
    EXPECT_EQ(NsToSamples(c.ns), c.samples) << c.ns << " ns";
  }
}

}  // namespace
}  // namespace pc
