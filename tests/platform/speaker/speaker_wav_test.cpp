#include "platform/speaker/speaker_wav.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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

  // The speaker recorded to a FIFO in the folder, whose reading end, the test's, is open first.
  std::unique_ptr<SpeakerOutput> RecordToFifo(int& readEnd) {
    const auto fifo = dir_ / "fifo";
    readEnd = mkfifo(fifo.c_str(), 0600) == 0
                  ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                  : -1;
    std::string error;
    return readEnd >= 0 ? OpenSpeakerOutput(/*mute=*/true, fifo.string(), 0, error) : nullptr;
  }

  // The end's time for a FIFO's reader, in tests of what the reader gets: a minute. A loaded
  // machine may take longer than a user's end gives (a second) to hand megabytes through a
  // pipe to a reader on another thread; that deadline has a test of its own.
  static std::chrono::steady_clock::time_point ReaderTime() {
    return std::chrono::steady_clock::now() + std::chrono::minutes(1);
  }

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
      // Long past the time the sound card is closed for: the tone still starts on time, whole.
      {"a tone after a long silence", {{100, 440}, {350, 0}, {60'000, 880}, {60'500, 0}}, 61'000},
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

TEST_F(SpeakerWavTest, APathThatCannotBeWrittenIsAnErrorNamingItAtOnce) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const std::string dir = dir_.string();
  const std::string longName(5000, 'a');
  struct Case {
    std::string path;
    std::string shown;  // as the message shows it
    std::string reason;
  };
  const std::vector<Case> cases = {
      {dir + "/no such folder/speaker.wav", dir + "/no such folder/speaker.wav",
       std::strerror(ENOENT)},
      {dir, dir, std::strerror(EISDIR)},
      {dir + "/fifo", dir + "/fifo", "nadie lee de esta FIFO"},
      // Control characters, C0 and C1, raw or in UTF-8, are written out; so are the backslash
      // and every other byte outside ASCII.
      {dir + "/a\x1b[2Jb/x.wav", dir + "/a\\x1b[2Jb/x.wav", std::strerror(ENOENT)},
      {dir + "/a\x9b"
             "1;2c\x9d"
             "0;x\x9c/x.wav",
       dir + "/a\\x9b1;2c\\x9d0;x\\x9c/x.wav", std::strerror(ENOENT)},
      {dir + "/a\xc2\x9b"
             "1;2c\n\\/x.wav",
       dir + "/a\\xc2\\x9b1;2c\\n\\\\/x.wav", std::strerror(ENOENT)},
      // A huge name is cut.
      {dir + "/" + longName, (dir + "/" + longName).substr(0, 200) + "...",
       std::strerror(ENAMETOOLONG)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string error;
    // The FIFO with no reader is not given its moment for one to come here.
    const auto out =
        OpenSpeakerOutput(/*mute=*/true, c.path, 0, error, std::chrono::milliseconds(0));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(error, "calculadora: grabacion del altavoz: " + c.shown + ": " + c.reason);

    if (c.reason == "nadie lee de esta FIFO") {
      continue;
    }
    // Without the error's caller, the machine does without the recording.
    const auto without = OpenSpeakerOutput(/*mute=*/true, c.path, 0);
    ASSERT_NE(without, nullptr);
    without->Change(10 * kMs, 440);
    without->Close(20 * kMs);
    EXPECT_EQ(without->RecordingError(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no such folder"));
}

// The terminal the program draws on, under whatever name, would get the samples as text.
TEST_F(SpeakerWavTest, ATerminalIsRefusedAndGetsNothing) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string tty = ptsname(master);
  // Held open, so that the master reads EAGAIN, not EIO, while nothing comes.
  const int slave = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  const auto link = dir_ / "to-the-terminal.wav";
  std::filesystem::create_symlink(tty, link);
  for (const std::string& path : {tty, link.string()}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_EQ(OpenSpeakerOutput(/*mute=*/true, path, 0, error), nullptr);
    EXPECT_EQ(error,
              "calculadora: grabacion del altavoz: " + path + ": es un terminal, no un fichero");
    std::array<char, 64> got;
    EXPECT_EQ(read(master, got.data(), got.size()), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  close(slave);
  close(master);
}

// A run that never gets to close the file (killed, crashed) leaves a file whose header
// counts what it holds but for the last second at most.
TEST_F(SpeakerWavTest, AnUnfinishedFileHasAHeaderThatCountsItsSamplesToASecond) {
  constexpr uint32_t kSecondBytes = 2 * kSpeakerSampleRate;
  for (const int64_t lastMs : {300, 1000, 2500, 61'000}) {
    SCOPED_TRACE(testing::Message() << lastMs << " ms");
    const auto path = dir_ / (std::to_string(lastMs) + ".wav");
    std::string error;
    const auto out = OpenSpeakerOutput(/*mute=*/true, path.string(), 0, error);
    ASSERT_NE(out, nullptr) << error;
    out->Change(0, 440);
    out->Change(lastMs * kMs, 0);
    // Read as it is, before Close.
    const std::vector<uint8_t> wav = ReadAll(path);
    ASSERT_GE(wav.size(), 44u);
    const uint32_t onFile = static_cast<uint32_t>(wav.size() - 44);
    ASSERT_EQ(onFile, 2 * NsToSamples(lastMs * kMs));
    const uint32_t counted = Le(wav, 40, 4);
    EXPECT_EQ(Le(wav, 4, 4), 36 + counted);
    EXPECT_LE(counted, onFile);
    EXPECT_LT(onFile - counted, kSecondBytes);
    EXPECT_EQ(counted % 2, 0u);
    out->Close(lastMs * kMs);
    EXPECT_EQ(Le(ReadAll(path), 40, 4), onFile);
  }
}

// The header counts 32 bits of bytes: 12 h 25 min. Past that the samples are dropped, and the
// recording says why, as when a write fails; what was written before still goes to the file.
TEST_F(SpeakerWavTest, TheFormatsFourGigabytesEndTheRecordingAndSaySo) {
  WavWriter wav;
  ASSERT_EQ(wav.Open("/dev/null", kSpeakerSampleRate), "");
  const std::vector<int16_t> block(1 << 20, 1000);
  constexpr uint64_t kMostBytes = 0xFFFFFFFFull - 36;
  const uint64_t blocksThatFit = kMostBytes / (2 * block.size());
  for (uint64_t i = 0; i < blocksThatFit; ++i) {
    wav.Write(block);
  }
  EXPECT_EQ(wav.Error(), "");
  wav.Write(block);
  const std::string full = "llega a los 4 GB, lo mas que cabe en un WAV";
  EXPECT_EQ(wav.Error(), full);
  wav.Write(block);
  wav.Close();
  EXPECT_EQ(wav.Error(), full);
}

// SIGPIPE and SIGXFSZ ignored for the span of a test: the program ignores the first, and a
// write that either would have ended the process with fails with EPIPE or EFBIG instead.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int sig) : sig_(sig) { previous_ = std::signal(sig, SIG_IGN); }
  ~IgnoredSignal() { std::signal(sig_, previous_); }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int sig_;
  void (*previous_)(int);
};

TEST_F(SpeakerWavTest, AFullDeviceIsToldAfterTheEnd) {
  std::string error;
  const auto out = OpenSpeakerOutput(/*mute=*/true, "/dev/full", 0, error);
  ASSERT_NE(out, nullptr) << error;
  out->Change(10 * kMs, 440);
  out->Change(30 * kMs, 0);
  EXPECT_EQ(
      out->RecordingError(),
      std::string("calculadora: grabacion del altavoz interrumpida: ") + std::strerror(ENOSPC));
  out->Change(50 * kMs, 880);
  out->Close(100 * kMs);
  EXPECT_EQ(
      out->RecordingError(),
      std::string("calculadora: grabacion del altavoz interrumpida: ") + std::strerror(ENOSPC));
}

TEST_F(SpeakerWavTest, AFileCutShortKeepsAHeaderThatCountsItsSamples) {
  // A file size limit stands for a full disk: the writes fail part way, the header does not.
  const IgnoredSignal xfsz(SIGXFSZ);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto path = dir_ / "cut.wav";
  std::string error, recordingError;
  {
    rlimit limited = previous;
    limited.rlim_cur = 44 + 10001;  // half a sample past 5000 samples
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto out = OpenSpeakerOutput(/*mute=*/true, path.string(), 0, error);
    if (out) {
      out->Change(0, 440);
      out->Close(1000 * kMs);
      recordingError = out->RecordingError();
    }
    setrlimit(RLIMIT_FSIZE, &previous);
  }
  ASSERT_EQ(error, "");
  EXPECT_EQ(recordingError, std::string("calculadora: grabacion del altavoz interrumpida: ") +
                                std::strerror(EFBIG));
  const std::vector<uint8_t> wav = ReadAll(path);
  ASSERT_EQ(wav.size(), 44u + 10000u);
  EXPECT_EQ(Le(wav, 4, 4), 36u + 10000u);
  EXPECT_EQ(Le(wav, 40, 4), 10000u);
}

// Reads a FIFO to its end on a thread of its own. Its writer is open before it starts.
class FifoReader {
 public:
  explicit FifoReader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~FifoReader() {
    if (thread_.joinable()) {
      thread_.join();
    }
    close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Everything read, once the writer has closed.
  std::vector<uint8_t> Finish() {
    thread_.join();
    return bytes_;
  }

 private:
  void Run() {
    for (;;) {
      std::array<uint8_t, 4096> chunk;
      const ssize_t n = read(fd_, chunk.data(), chunk.size());
      if (n > 0) {
        bytes_.insert(bytes_.end(), chunk.begin(), chunk.begin() + n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd_, POLLIN, 0};
        poll(&p, 1, -1);
      } else {
        return;
      }
    }
  }

  int fd_;
  std::vector<uint8_t> bytes_;
  std::thread thread_;
};

TEST_F(SpeakerWavTest, AFifoGetsTheWholeRecordingAndAStreamsHeader) {
  // Ten seconds are far more than the pipe holds: the rest waits for the reader in memory,
  // never blocking the machine, and Close hands it over.
  int readEnd = -1;
  const auto out = RecordToFifo(readEnd);
  ASSERT_NE(out, nullptr);
  FifoReader reader(readEnd);
  out->Change(100 * kMs, 440);
  out->Change(9000 * kMs, 0);
  out->Close(10000 * kMs, ReaderTime());
  EXPECT_EQ(out->RecordingError(), "");

  SpeakerSynth synth;
  synth.Schedule(NsToSamples(100 * kMs), 440);
  synth.Schedule(NsToSamples(9000 * kMs), 0);
  std::vector<int16_t> expected(static_cast<size_t>(NsToSamples(10000 * kMs)));
  synth.Render(expected);

  const std::vector<uint8_t> wav = reader.Finish();
  ASSERT_EQ(wav.size(), 44 + 2 * expected.size());
  EXPECT_EQ(Le(wav, 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le(wav, 40, 4), 0xFFFFFFFFu - 36);
  std::vector<int16_t> samples(expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(Le(wav, 44 + 2 * i, 2));
  }
  EXPECT_EQ(samples, expected);
}

// The samples of a WAV file's data, from the first on, count of them.
std::vector<int16_t> SamplesOf(const std::vector<uint8_t>& wav, size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(Le(wav, 44 + 2 * i, 2));
  }
  return samples;
}

// An hour without a sound, then the end: a regular file is extended over the silence, not
// written with it (no 346 MB at the end), and still plays the hour; its tone is where it was.
TEST_F(SpeakerWavTest, AnHourOfSilenceCostsTheEndNothing) {
  constexpr int64_t kHourNs = 3'600'000 * kMs;
  const auto path = dir_ / "hour.wav";
  std::string error;
  const auto out = OpenSpeakerOutput(/*mute=*/true, path.string(), 0, error);
  ASSERT_NE(out, nullptr) << error;
  out->Change(100 * kMs, 440);
  out->Change(200 * kMs, 0);
  const auto before = std::chrono::steady_clock::now();
  out->Close(kHourNs);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_EQ(out->RecordingError(), "");

  const uint64_t samples = static_cast<uint64_t>(NsToSamples(kHourNs));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(static_cast<uint64_t>(info.st_size), 44 + 2 * samples);
  EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 1u << 20) << "the silence written";
  std::vector<uint8_t> head(44 + 2 * 24'000);  // the header and the first half second
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  ASSERT_TRUE(in.good());
  EXPECT_EQ(Le(head, 40, 4), 2 * samples);
  SpeakerSynth synth;
  synth.Schedule(NsToSamples(100 * kMs), 440);
  synth.Schedule(NsToSamples(200 * kMs), 0);
  std::vector<int16_t> expected(24'000);
  synth.Render(expected);
  EXPECT_EQ(SamplesOf(head, expected.size()), expected);
}

// Minutes of silence between two tones, to a FIFO whose reader reads only at the end: it gets
// every sample, the silence in pieces as it takes them, never piled up in memory (more than a
// reader may lag by, which would end the recording).
TEST_F(SpeakerWavTest, AFifoGetsItsSilenceInPieces) {
  constexpr int64_t kSilenceNs = 300'000 * kMs;  // 29 MB of samples
  int readEnd = -1;
  const auto out = RecordToFifo(readEnd);
  ASSERT_NE(out, nullptr);
  const Stamp stamps[] = {{10, 440}, {50, 0}, {kSilenceNs / kMs, 880}, {kSilenceNs / kMs + 40, 0}};
  SpeakerSynth synth;
  for (const Stamp& stamp : stamps) {
    out->Change(stamp.atMs * kMs, stamp.hz);
    synth.Schedule(NsToSamples(stamp.atMs * kMs), stamp.hz);
  }
  EXPECT_EQ(out->RecordingError(), "");
  FifoReader reader(readEnd);
  const int64_t endNs = kSilenceNs + 100 * kMs;
  out->Close(endNs, ReaderTime());
  EXPECT_EQ(out->RecordingError(), "");

  std::vector<int16_t> expected(static_cast<size_t>(NsToSamples(endNs)));
  synth.Render(expected);
  const std::vector<uint8_t> wav = reader.Finish();
  ASSERT_EQ(wav.size(), 44 + 2 * expected.size());
  EXPECT_EQ(SamplesOf(wav, expected.size()), expected);
}

TEST_F(SpeakerWavTest, AReaderThatQuitsStopsTheRecordingNotTheMachine) {
  const IgnoredSignal pipe(SIGPIPE);
  int readEnd = -1;
  const auto out = RecordToFifo(readEnd);
  ASSERT_NE(out, nullptr);
  out->Change(10 * kMs, 440);
  out->Change(100 * kMs, 0);
  std::array<uint8_t, 100> head;
  EXPECT_EQ(read(readEnd, head.data(), head.size()), 100);
  close(readEnd);
  EXPECT_EQ(out->RecordingError(), "");
  out->Change(200 * kMs, 880);
  const std::string stopped =
      std::string("calculadora: grabacion del altavoz interrumpida: ") + std::strerror(EPIPE);
  EXPECT_EQ(out->RecordingError(), stopped);
  out->Change(300 * kMs, 0);
  out->Close(400 * kMs);
  EXPECT_EQ(out->RecordingError(), stopped);
}

}  // namespace
}  // namespace pc
