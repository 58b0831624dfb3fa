// The real program in tmux with its speaker recorded to a WAV file: which tones it sounds, read
// back from the samples by their zero crossings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/melody.h"
#include "tmux_harness.h"

namespace {

using pc::TmuxSession;

constexpr int kSampleRate = 48000;
constexpr size_t kWavHeaderBytes = 44;
constexpr double kTickMs = 65536.0 / 1193181.0 * 1000.0;

class SpeakerWavInTerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    std::string pattern = testing::TempDir() + "speaker_wav_terminal_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    wav_ = dir_ / "speaker.wav";
  }
  void TearDown() override {
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  }
  std::string Command() const {
    return std::string(CALC_PROGRAM) + " --mute --speaker-wav=" + wav_.string();
  }

  std::filesystem::path dir_;
  std::filesystem::path wav_;
};

// The samples written so far, whatever the header counts (up to a second less while open).
std::vector<int16_t> ReadSamples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  std::vector<int16_t> samples;
  for (size_t at = kWavHeaderBytes; at + 1 < bytes.size(); at += 2) {
    samples.push_back(static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8));
  }
  return samples;
}

// A stretch of steady tone.
struct Tone {
  double hz;
  double startMs, lengthMs;
};

// Upward zero crossings, with hysteresis so that the fades and the edges' ringing give none,
// grouped into runs of equal period. A tone change restarts the run; so does a pause.
std::vector<Tone> Tones(const std::vector<int16_t>& samples) {
  constexpr int kHysteresis = 1000;  // of a peak near 8192
  std::vector<double> ups;           // in samples, interpolated
  bool low = false;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i] < -kHysteresis) {
      low = true;
    } else if (low && samples[i] >= 0 && samples[i - 1] < 0) {
      const double a = samples[i - 1], b = samples[i];
      ups.push_back(static_cast<double>(i - 1) + a / (a - b));
      low = false;
    }
  }
  std::vector<Tone> tones;
  const auto add = [&](size_t first, size_t last) {
    // A few periods at least: the period that spans a change of tone is neither tone.
    if (last >= first + 4) {
      const double span = ups[last] - ups[first];
      const double period = span / static_cast<double>(last - first);
      tones.push_back({kSampleRate / period, ups[first] * 1000.0 / kSampleRate,
                       (span + period) * 1000.0 / kSampleRate});
    }
  };
  constexpr double kPauseSamples = kSampleRate * 0.03;
  size_t first = 0;
  for (size_t k = 1; k < ups.size(); ++k) {
    const double period = ups[k] - ups[k - 1];
    const double steady =
        k - 1 > first ? (ups[k - 1] - ups[first]) / static_cast<double>(k - 1 - first) : period;
    if (period > kPauseSamples || std::abs(period - steady) > 0.02 * steady) {
      add(first, k - 1);
      first = k;
    }
  }
  if (!ups.empty()) {
    add(first, ups.size() - 1);
  }
  return tones;
}

std::string Describe(const std::vector<Tone>& tones) {
  std::string out;
  for (const Tone& t : tones) {
    out += std::to_string(static_cast<int>(std::lround(t.hz))) + " Hz at " +
           std::to_string(static_cast<int>(t.startMs)) + " ms for " +
           std::to_string(static_cast<int>(std::lround(t.lengthMs))) + " ms\n";
  }
  return out;
}

// The first tone of the recording starts the tune; the recording reaches this far past it.
bool TuneRecordedFor(const std::filesystem::path& wav, double ms) {
  const std::vector<int16_t> samples = ReadSamples(wav);
  const auto sounding =
      std::find_if(samples.begin(), samples.end(), [](int16_t s) { return std::abs(s) > 1000; });
  return sounding != samples.end() &&
         static_cast<double>(samples.end() - sounding) >= ms * kSampleRate / 1000.0;
}

// The about window plays the built-in tune from its first note, each for its own ticks.
TEST_F(SpeakerWavInTerminal, AboutWindowPlaysTheTune) {
  constexpr int kNotes = 8;
  double tuneMs = 0;
  for (int k = 0; k < kNotes; ++k) {
    ASSERT_NE(TuneTable[2 * k + 1], 0) << "the first notes are no rests";
    tuneMs += TuneTable[2 * k] * kTickMs;
  }
  TmuxSession tmux(Command());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Menu de Opciones")) << tmux.Capture();
  tmux.SendKeys({"F4"});
  ASSERT_TRUE(tmux.WaitForText("Pulse [Enter] Para Continuar...")) << tmux.Capture();
  // The file is written at each change of the speaker: wait until it holds the first notes and
  // the change after them.
  ASSERT_TRUE(tmux.WaitUntil([&](const std::string&) {
    return TuneRecordedFor(wav_, tuneMs + 3 * kTickMs);
  })) << "the tune was not recorded";
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForTextGone("Pulse [Enter] Para Continuar...")) << tmux.Capture();
  tmux.SendKeys({"Escape"});
  ASSERT_EQ(tmux.WaitForExit(), 0);

  const std::vector<Tone> tones = Tones(ReadSamples(wav_));
  ASSERT_GE(tones.size(), static_cast<size_t>(kNotes)) << Describe(tones);
  for (int k = 0; k < kNotes; ++k) {
    const double hz = TuneTable[2 * k + 1] * 10.0;
    const double ms = TuneTable[2 * k] * kTickMs;
    EXPECT_NEAR(tones[k].hz, hz, hz * 0.005) << "note " << k + 1 << "\n" << Describe(tones);
    EXPECT_NEAR(tones[k].lengthMs, ms, 6.0) << "note " << k + 1 << "\n" << Describe(tones);
  }
  // One note straight after the other.
  for (int k = 1; k < kNotes; ++k) {
    EXPECT_NEAR(tones[k].startMs, tones[k - 1].startMs + tones[k - 1].lengthMs, 6.0)
        << "note " << k + 1 << "\n"
        << Describe(tones);
  }
}

// '1' from the menu, a first number out of range, then out: the menu's choice tone, the range
// pop-up's, the exit pop-up's, and the menu's farewell, in that order.
TEST_F(SpeakerWavInTerminal, RangePopUpSounds450HzFor500Ms) {
  TmuxSession tmux(Command());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Menu de Opciones")) << tmux.Capture();
  tmux.SendText("1");
  ASSERT_TRUE(tmux.WaitForText("Inserta el primer numero:")) << tmux.Capture();
  tmux.SendText("40000");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Rango permitido: [-32766,32766]")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForTextGone("Rango permitido")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Deseas Salir de este Módulo?")) << tmux.Capture();
  tmux.SendText("s");
  ASSERT_TRUE(tmux.WaitForText("Deseas Repetir la operación?")) << tmux.Capture();
  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText("Menu de Opciones")) << tmux.Capture();
  tmux.SendKeys({"Escape"});
  ASSERT_EQ(tmux.WaitForExit(), 0);

  const std::vector<Tone> tones = Tones(ReadSamples(wav_));
  struct Expected {
    double hz, ms;
  };
  const Expected expected[] = {{450, 250}, {450, 500}, {1000, 500}, {450, 450}};
  ASSERT_EQ(tones.size(), std::size(expected)) << Describe(tones);
  for (size_t k = 0; k < tones.size(); ++k) {
    EXPECT_NEAR(tones[k].hz, expected[k].hz, expected[k].hz * 0.005) << k << "\n"
                                                                     << Describe(tones);
    // The program times these with its own delays on the real clock: a little late, never
    // early.
    EXPECT_GE(tones[k].lengthMs, expected[k].ms - 5.0) << k << "\n" << Describe(tones);
    EXPECT_LE(tones[k].lengthMs, expected[k].ms + 40.0) << k << "\n" << Describe(tones);
  }
}

}  // namespace
