#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/speaker/speaker_output.h"
#include "platform/speaker/speaker_synth.h"

namespace pc {
namespace {

constexpr int64_t kMs = 1'000'000;

class SpeakerWavTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "speaker_wav_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | bytes[at + static_cast<size_t>(i)];
  }
  return value;
}

std::string Tag(const std::vector<uint8_t>& bytes, size_t at) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4);
}

struct Stamp {
  int64_t atMs;
  int hz;
};

TEST_F(SpeakerWavTest, HoldsTheTimelineFromTheStartTime) {
  // The machine's clock does not start at 0; the file's first sample is the start time.
  constexpr int64_t kStartNs = 7'123'456'789;
  struct Case {
    const char* name;
    std::vector<Stamp> stamps;
    int64_t endMs;
  };
  const std::vector<Case> cases = {
      {"silent", {}, 0},
      {"tune", {{100, 440}, {265, 0}, {300, 880}, {310, 660}, {420, 0}}, 600},
      {"still sounding at the end", {{0, 2550}, {50, 1000}}, 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / (std::string(c.name) + ".wav");
    {
      const auto out = OpenSpeakerOutput(/*mute=*/true, path.string(), kStartNs);
      for (const Stamp& s : c.stamps) {
        out->Change(kStartNs + s.atMs * kMs, s.hz);
      }
      out->Close(kStartNs + c.endMs * kMs);
    }

    SpeakerSynth synth;
    for (const Stamp& s : c.stamps) {
      synth.Schedule(NsToSamples(s.atMs * kMs), s.hz);
    }
    std::vector<int16_t> expected(static_cast<size_t>(NsToSamples(c.endMs * kMs)));
    synth.Render(expected);

    const std::vector<uint8_t> wav = ReadAll(path);
    const uint32_t dataBytes = static_cast<uint32_t>(2 * expected.size());
    ASSERT_EQ(wav.size(), 44 + dataBytes);
    EXPECT_EQ(Tag(wav, 0), "RIFF");
    EXPECT_EQ(Le(wav, 4, 4), 36 + dataBytes);
    EXPECT_EQ(Tag(wav, 8), "WAVE");
    EXPECT_EQ(Tag(wav, 12), "fmt ");
    EXPECT_EQ(Le(wav, 16, 4), 16u);
    EXPECT_EQ(Le(wav, 20, 2), 1u);  // PCM
    EXPECT_EQ(Le(wav, 22, 2), 1u);  // mono
    EXPECT_EQ(Le(wav, 24, 4), 48000u);
    EXPECT_EQ(Le(wav, 28, 4), 96000u);  // bytes a second
    EXPECT_EQ(Le(wav, 32, 2), 2u);      // bytes a sample
    EXPECT_EQ(Le(wav, 34, 2), 16u);     // bits a sample
    EXPECT_EQ(Tag(wav, 36), "data");
    EXPECT_EQ(Le(wav, 40, 4), dataBytes);

    std::vector<int16_t> samples(expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(Le(wav, 44 + 2 * i, 2));
    }
    EXPECT_EQ(samples, expected);
    if (!c.stamps.empty()) {
      // Flat tops at a quarter of full scale, which the band-limited edges overshoot a little.
      const int16_t peak = *std::max_element(samples.begin(), samples.end());
      EXPECT_GE(peak, 8192);
      EXPECT_LE(peak, std::lrint(SpeakerSynth::kPeak * 32767.0f));
    }
  }
}

TEST_F(SpeakerWavTest, AFileThatCannotBeCreatedIsDoneWithout) {
  const auto path = dir_ / "no such folder" / "speaker.wav";
  const auto out = OpenSpeakerOutput(/*mute=*/true, path.string(), 0);
  ASSERT_NE(out, nullptr);
  out->Change(10 * kMs, 440);
  out->Close(20 * kMs);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace pc
