#include "platform/speaker/speaker_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/speaker/speaker_synth.h"

namespace pc {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kJitterSamples = 240;

// A sound device as the callbacks see it: it asks for blocks `ahead` blocks before it plays
// them, the first `ahead` at once to fill its buffer; its crystal runs ppm off the machine's
// clock; the callback thread wakes late by the jitter, taken in turn.
struct Device {
  int64_t block = 512;
  int64_t ahead = 2;
  double ppm = 0;
  std::vector<int64_t> jitterNs = {0};
  // The whole process held for holdNs from the first callback at or after holdAtNs on: the
  // device has played what it had by then, and goes on from where it was.
  int64_t holdAtNs = -1;
  int64_t holdNs = 0;
};

struct Posted {
  int64_t stampNs;   // the machine time of the change
  int64_t postedNs;  // when the machine handed it over
  int hz;
};

struct Landing {
  int64_t sample;    // the device sample it plays at
  int64_t rendered;  // the first sample of the callback that placed it
  double heardNs;    // when the device plays that sample, on the machine's clock
};

std::vector<Landing> Play(const Device& device, const std::vector<Posted>& changes) {
  SpeakerClock clock(device.block + kJitterSamples);
  const double rate = kSpeakerSampleRate * (1 + device.ppm * 1e-6);
  std::vector<Landing> landings;
  size_t next = 0;
  int lastHz = 0;
  int64_t lastLanding = 0;
  int64_t heldFrom = -1;  // the first sample rendered after the hold
  for (int64_t k = 0; next < changes.size(); ++k) {
    const int64_t position = k * device.block;
    const double playedNs = std::max<double>(
        0, static_cast<double>(k - device.ahead) * static_cast<double>(device.block) / rate * 1e9);
    auto nowNs = static_cast<int64_t>(playedNs) +
                 device.jitterNs[static_cast<size_t>(k) % device.jitterNs.size()];
    if (device.holdAtNs >= 0 && nowNs >= device.holdAtNs) {
      nowNs += device.holdNs;
      heldFrom = heldFrom < 0 ? position : heldFrom;
    }
    const auto heard = [&](int64_t sample) {
      const double heldNs = heldFrom >= 0 && sample >= heldFrom ? device.holdNs : 0;
      return static_cast<double>(sample) / rate * 1e9 + heldNs;
    };
    const size_t first = next;
    while (next < changes.size() && changes[next].postedNs <= nowNs) {
      ++next;
    }
    clock.Callback(
        position, nowNs,
        first == next && lastHz == 0 && lastLanding + SpeakerSynth::kRampSamples <= position);
    for (size_t i = first; i < next; ++i) {
      const int64_t sample = clock.SampleFor(changes[i].stampNs, position);
      landings.push_back({sample, position, heard(sample)});
      lastHz = changes[i].hz;
      lastLanding = sample;
    }
  }
  return landings;
}

// Notes of 100 ms, then 50 ms of rest, each handed over as soon as it is made.
std::vector<Posted> Tune(int64_t fromMs, int notes, int64_t everyMs = 150) {
  std::vector<Posted> changes;
  for (int i = 0; i < notes; ++i) {
    const int64_t on = (fromMs + i * everyMs) * kMs;
    changes.push_back({on, on, 440 + 10 * i});
    changes.push_back({on + 100 * kMs, on + 100 * kMs, 0});
  }
  return changes;
}

TEST(SpeakerClock, ChangesPlayAtTheirStampsPlusAFixedLatency) {
  const std::vector<Device> devices = {
      {},
      {.jitterNs = {0, 3 * kMs, 1 * kMs, 8 * kMs, 0, 5 * kMs}},
      {.block = 1024, .ahead = 4, .jitterNs = {0, 12 * kMs, 2 * kMs}},
  };
  for (const Device& device : devices) {
    SCOPED_TRACE(testing::Message()
                 << "block " << device.block << ", " << device.jitterNs.size() << " jitters");
    const std::vector<Posted> tune = Tune(200, 12);
    const std::vector<Landing> landings = Play(device, tune);
    ASSERT_EQ(landings.size(), tune.size());
    const int64_t latency = landings[0].sample - NsToSamples(tune[0].stampNs);
    for (size_t i = 0; i < tune.size(); ++i) {
      EXPECT_EQ(landings[i].sample - NsToSamples(tune[i].stampNs), latency) << "change " << i;
      EXPECT_GE(landings[i].sample, landings[i].rendered) << "change " << i;
    }
    // Heard no later than the device's own buffer, one block and the jitter's margin.
    const double heardAfterMs = (landings[0].heardNs - static_cast<double>(tune[0].stampNs)) / 1e6;
    EXPECT_LE(heardAfterMs,
              static_cast<double>((device.ahead + 1) * device.block + kJitterSamples) /
                      kSpeakerSampleRate * 1000 +
                  0.1);
  }
}

TEST(SpeakerClock, ALateChangePlaysAtOnceAndWhatFollowsKeepsItsDistance) {
  // The machine stalled: the first note's stamps reach the device 60 ms after their time.
  std::vector<Posted> tune = Tune(200, 4);
  tune[0].postedNs += 60 * kMs;
  tune[1].postedNs = std::max(tune[1].postedNs, tune[0].postedNs);
  const std::vector<Landing> landings = Play(Device{}, tune);
  ASSERT_EQ(landings.size(), tune.size());
  EXPECT_EQ(landings[0].sample, landings[0].rendered);
  for (size_t i = 1; i < tune.size(); ++i) {
    EXPECT_EQ(landings[i].sample - landings[0].sample,
              NsToSamples(tune[i].stampNs) - NsToSamples(tune[0].stampNs))
        << "change " << i;
  }
}

TEST(SpeakerClock, DriftOfTheSoundCardDoesNotPileUpBetweenTunes) {
  // Two minutes of notes a few seconds apart on a card 0.2% off either way: followed
  // blindly, its clock would move the notes by 240 ms by the end.
  for (double ppm : {-2000.0, 2000.0}) {
    SCOPED_TRACE(testing::Message() << ppm << " ppm");
    const std::vector<Posted> tune = Tune(500, 40, 3000);
    const std::vector<Landing> landings = Play(Device{.ppm = ppm}, tune);
    ASSERT_EQ(landings.size(), tune.size());
    double fewestMs = 1e9, mostMs = 0;
    for (size_t i = 0; i < tune.size(); ++i) {
      const double afterMs = (landings[i].heardNs - static_cast<double>(tune[i].stampNs)) / 1e6;
      fewestMs = std::min(fewestMs, afterMs);
      mostMs = std::max(mostMs, afterMs);
      EXPECT_GE(landings[i].sample, landings[i].rendered) << "change " << i;
    }
    EXPECT_LT(mostMs - fewestMs, 15.0);
    // Within a note the length stays as stamped, to the sample.
    for (size_t i = 0; i + 1 < tune.size(); i += 2) {
      EXPECT_EQ(landings[i + 1].sample - landings[i].sample, NsToSamples(100 * kMs))
          << "note " << i / 2;
    }
  }
}

TEST(SpeakerClock, AfterTheProcessWasHeldWhatItOwedPlaysAtOnceAndTheRestOnTime) {
  // Held for 3 s from 1 s on; woken, the machine hands over at once the notes it owed.
  constexpr int64_t kHoldAtNs = 1'000 * kMs, kHoldNs = 3'000 * kMs;
  std::vector<Posted> tune = Tune(200, 40);
  for (Posted& change : tune) {
    if (change.stampNs >= kHoldAtNs && change.stampNs < kHoldAtNs + kHoldNs) {
      change.postedNs = kHoldAtNs + kHoldNs;
    }
  }
  const Device device{.holdAtNs = kHoldAtNs, .holdNs = kHoldNs};
  const std::vector<Landing> landings = Play(device, tune);
  ASSERT_EQ(landings.size(), tune.size());
  const double latencyNs = landings[0].heardNs - static_cast<double>(tune[0].stampNs);
  for (size_t i = 0; i < tune.size(); ++i) {
    if (tune[i].stampNs < kHoldAtNs || tune[i].postedNs == tune[i].stampNs) {
      EXPECT_NEAR(landings[i].heardNs - static_cast<double>(tune[i].stampNs), latencyNs, 2e4)
          << "change " << i;
    } else {
      // Owed: all with the first block after the hold, not one after the other.
      EXPECT_EQ(landings[i].sample, landings[i].rendered) << "change " << i;
      EXPECT_LE(landings[i].heardNs - static_cast<double>(kHoldAtNs + kHoldNs), latencyNs)
          << "change " << i;
    }
  }
}

}  // namespace
}  // namespace pc
