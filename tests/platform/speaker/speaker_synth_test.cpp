#include "platform/speaker/speaker_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <vector>

#include "platform/speaker/speaker_spectrum.h"
#include "sound/melody.h"

namespace pc {
namespace {

constexpr float kLevel = SpeakerSynth::kLevel;
constexpr int64_t kDelay = SpeakerSynth::kDelaySamples;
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

  EXPECT_LE(Peak(x, 0, 48000), SpeakerSynth::kPeak);
  EXPECT_GE(Peak(x, kOn, off), 0.98f * kLevel);
  // Everything sounds the edges' delay after it was scheduled.
  const int64_t on = kOn + kDelay, end = off + kDelay;
  EXPECT_EQ(Peak(x, 0, on), 0.0f);

  // Each half millisecond of the fades is louder (softer) than the one before, from a start
  // far below the level: no jump at the gate.
  constexpr int kHalfMs = 24;
  constexpr int kRamp = SpeakerSynth::kRampSamples;
  EXPECT_LT(Peak(x, on, on + kHalfMs), 0.2f * kLevel);
  EXPECT_LT(Peak(x, end + kRamp - kHalfMs, end + kRamp), 0.2f * kLevel);
  for (int64_t at = 0; at + 2 * kHalfMs <= kRamp; at += kHalfMs) {
    EXPECT_LT(Peak(x, on + at, on + at + kHalfMs),
              Peak(x, on + at + kHalfMs, on + at + 2 * kHalfMs))
        << "fade in at sample " << at;
    EXPECT_GT(Peak(x, end + at, end + at + kHalfMs),
              Peak(x, end + at + kHalfMs, end + at + 2 * kHalfMs))
        << "fade out at sample " << at;
  }
  EXPECT_GE(Peak(x, on + kRamp, on + kRamp + 200), 0.98f * kLevel);
  // After the fade, silence at once: no tail.
  EXPECT_EQ(Peak(x, end + kRamp, 48000), 0.0f);
}

TEST(SpeakerSynth, ANoteStartsAndEndsSmoothlyAndCentred) {
  // A note starts in the middle of a high half. A low tone's first edge comes after the fade,
  // so the start is the fade alone: no sample steps further from the one before than the
  // raised cosine's steepest slope. A higher tone has edges within the fade, none steeper
  // than those of the steady tone. Over whole periods the wave is centred on zero, with
  // nothing left after the note.
  struct Case {
    int hz;
    bool fadeAlone;
  };
  for (const Case& c : std::vector<Case>{{37, true}, {100, true}, {390, false}, {3000, false}}) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz");
    constexpr int64_t kOn = 1000;
    const int64_t off = kOn + 20 * kSpeakerSampleRate / c.hz;  // 20 periods
    SpeakerSynth synth;
    synth.Schedule(kOn, c.hz);
    synth.Schedule(off, 0);
    const std::vector<float> x = Render(synth, off + 4800);
    const auto steepest = [&](int64_t from, int64_t to) {
      float most = 0;
      for (int64_t i = from; i < to; ++i) {
        most = std::max(most, std::abs(x[static_cast<size_t>(i)] - x[static_cast<size_t>(i - 1)]));
      }
      return most;
    };
    const int64_t on = kOn + kDelay, full = on + SpeakerSynth::kRampSamples;
    const double limit = c.fadeAlone
                             ? std::numbers::pi / 2 / SpeakerSynth::kRampSamples * kLevel * 1.001
                             : steepest(full, off);
    EXPECT_LE(steepest(on, full), limit);
    EXPECT_LT(std::abs(x[static_cast<size_t>(on)]), 0.001f * kLevel);
    double sum = 0;
    for (float v : x) {
      sum += v;
    }
    // Only the halves cut by the fades are unbalanced: far below one period at full level.
    EXPECT_LT(std::abs(sum), 0.05 * kLevel * kSpeakerSampleRate / c.hz);
    EXPECT_EQ(Peak(x, off + kDelay + SpeakerSynth::kRampSamples, off + 4800), 0.0f);
  }
}

TEST(SpeakerSynth, NoPitchGoesBeyondThePeak) {
  for (int hz : {18, 37, 100, 440, 2550, 7000, 12000, 19999}) {
    SpeakerSynth synth;
    synth.Schedule(0, hz);
    const std::vector<float> x = Render(synth, 48000);
    EXPECT_LE(Peak(x, 0, 48000), SpeakerSynth::kPeak) << hz << " Hz";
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

TEST(SpeakerSynth, EveryAliasStays80DbUnderTheFundamental) {
  // Every pitch the program sounds, the tune's notes from 390 to 1050 Hz and the windows'
  // beeps, and higher tones up to 3000 Hz, where the aliases come closest.
  std::set<int> pitches = {390, 1050, 450, 1000, 896, 3000, 2667};
  for (int at = 0; at + 1 < TuneTableSize && TuneTable[at] != 0; at += 2) {
    if (TuneTable[at + 1] != 0) {
      pitches.insert(TuneTable[at + 1] * 10);
    }
  }
  for (int hz : pitches) {
    const AliasLevel alias = SynthAliases(hz);
    std::printf("%5d Hz: worst alias %6.1f dB at %5d Hz, worst audible %6.1f dB\n", alias.hz,
                alias.db, alias.atHz, alias.audibleDb);
    EXPECT_LE(alias.db, -80.0) << alias.hz << " Hz, at " << alias.atHz << " Hz";
  }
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

  EXPECT_EQ(Peak(reference, 0, kOn + kDelay), 0.0f);
  EXPECT_NE(reference[kOn + kDelay], 0.0f);
  // Without the stop the wave is the same up to the sample before it sounds, and differs from
  // it on.
  SpeakerSynth noOff;
  schedule(noOff, false);
  const std::vector<float> sounding = Render(noOff, kLength);
  const auto differs =
      std::mismatch(sounding.begin(), sounding.end(), reference.begin()).first - sounding.begin();
  EXPECT_EQ(differs, kOff + kDelay);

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
