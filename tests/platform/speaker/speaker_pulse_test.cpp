#include "platform/speaker/speaker_pulse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/speaker/pulse_server.h"
#include "tmux_harness.h"

namespace pc {
namespace {

// Counts what is done to it; opens or not as told.
class Recorder final : public AudioStream {
 public:
  // Kept outside the Recorder, which the stream under test owns, so the test can read the counts
  // and change works between opens.
  struct Log {
    bool works = true;
    int opens = 0, starts = 0, closes = 0;
  };
  // The argument overwrites the log's own default; after that Open goes by the log alone.
  Recorder(bool works, Log& log) : log_(log) { log_.works = works; }
  bool Open(Fill, Lost, int& blockSamples) override {
    ++log_.opens;
    blockSamples = 256;
    return log_.works;
  }
  void Start() override { ++log_.starts; }
  void Close() override { ++log_.closes; }

 private:
  Log& log_;
};

TEST(FirstThatOpens, TriesTheSecondOnlyWhereTheFirstHasNoDeviceAndNeverAsksThatOneAgain) {
  struct Case {
    bool firstWorks, secondWorks;
    bool opened;
    int firstOpens, secondOpens;  // after two rounds of open, start and close
    int firstStarts, secondStarts;
  };
  // In the second row the first stream fails in round one and is not asked in round two, so it has
  // 1 open and the second has 2. In the third row both fail: the second is still asked each round,
  // but nothing is started.
  const Case cases[] = {
      {true, true, true, 2, 0, 2, 0},
      {false, true, true, 1, 2, 0, 2},
      {false, false, false, 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstWorks << c.secondWorks);
    Recorder::Log first, second;
    auto stream = FirstThatOpens(std::make_unique<Recorder>(c.firstWorks, first),
                                 std::make_unique<Recorder>(c.secondWorks, second));
    for (int round = 0; round < 2; ++round) {
      int block = 0;
      EXPECT_EQ(stream->Open([](std::span<int16_t>) {}, [] {}, block), c.opened);
      // Called even after a failed Open; the last row then expects that neither stream sees a
      // start or a close.
      stream->Start();
      stream->Close();
    }
    EXPECT_EQ(first.opens, c.firstOpens);
    EXPECT_EQ(second.opens, c.secondOpens);
    EXPECT_EQ(first.starts, c.firstStarts);
    EXPECT_EQ(second.starts, c.secondStarts);
    // Each round that opens makes one start and one close, so the expected starts serve for the
    // closes too.
    EXPECT_EQ(first.closes, c.firstStarts);
    EXPECT_EQ(second.closes, c.secondStarts);
  }
}

// A sound server that played and then went (killed, restarted) is asked first again next time;
// meanwhile the second may play.
TEST(FirstThatOpens, AFirstThatPlayedBeforeIsAskedAgain) {
  Recorder::Log first, second;
  auto stream = FirstThatOpens(std::make_unique<Recorder>(true, first),
                               std::make_unique<Recorder>(false, second));
  int block = 0;
  const auto open = [&] { return stream->Open([](std::span<int16_t>) {}, [] {}, block); };
  ASSERT_TRUE(open());
  stream->Close();
  first.works = false;
  EXPECT_FALSE(open());
  EXPECT_FALSE(open());
  first.works = true;
  EXPECT_TRUE(open());
  // One success, two failures and one success make four opens of the first; the second is asked
  // only in the two failures.
  EXPECT_EQ(first.opens, 4);
  EXPECT_EQ(second.opens, 2);
}

TEST(PulseAudioStream, NoServerRunningIsNoDeviceAtOnce) {
  setenv("PULSE_SERVER", "unix:/nonexistent/calc-no-server", 1);
  auto stream = PulseAudioStream();
  int block = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(stream->Open([](std::span<int16_t>) {}, [] {}, block));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Closing after a failed Open has to be harmless.
  stream->Close();
  unsetenv("PULSE_SERVER");
}

// The stream plays to a real server: asked for samples once started, a block at a time or
// more, and never again once closed.
TEST(PulseAudioStream, PlaysToARealServerAndStopsWhenClosed) {
  if (!PulseServer::Available()) {
    GTEST_SKIP() << "no pulseaudio here";
  }
  PulseServer server;
  if (server.Address().empty()) {
    GTEST_SKIP() << "the sound server did not start";
  }
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  // Declared before the stream, so these outlive it and the callback's references stay valid until
  // it is destroyed.
  std::mutex mutex;
  std::condition_variable filled;
  size_t samples = 0;
  int calls = 0;
  bool closed = false;
  bool calledAfterClose = false;
  auto stream = PulseAudioStream();
  int block = 0;
  ASSERT_TRUE(stream->Open(
      [&](std::span<int16_t> out) {
        const std::lock_guard lock(mutex);
        // Once set it stays set, so one late call is enough to fail the test at the end.
        calledAfterClose = calledAfterClose || closed;
        samples += out.size();
        ++calls;
        filled.notify_all();
      },
      [] {}, block));
  EXPECT_EQ(block, 1024);
  {
    std::unique_lock lock(mutex);
    EXPECT_EQ(calls, 0) << "asked for samples before Start";
  }
  stream->Start();
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(filled.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= 6; }));
    // Six calls must bring at least five blocks, 5 * 1024 = 5120 samples.
    EXPECT_GE(samples, static_cast<size_t>(5 * block));
  }
  // The mutex is free here, so a callback still running can take it and finish. Calls count as
  // late only once Close has returned.
  stream->Close();
  {
    const std::lock_guard lock(mutex);
    closed = true;
  }
  // Open again on the same object, as the device does after a silence.
  ASSERT_TRUE(stream->Open([](std::span<int16_t>) {}, [] {}, block));
  stream->Close();
  const std::lock_guard lock(mutex);
  EXPECT_FALSE(calledAfterClose);
  unsetenv("PULSE_SERVER");
}

// A stream whose server dies under it says so, once, and closes as any other.
TEST(PulseAudioStream, SaysSoWhenItsServerIsKilled) {
  if (!PulseServer::Available()) {
    GTEST_SKIP() << "no pulseaudio here";
  }
  PulseServer server;
  if (server.Address().empty()) {
    GTEST_SKIP() << "the sound server did not start";
  }
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  std::mutex mutex;
  std::condition_variable changed;
  int fills = 0, losses = 0;
  auto stream = PulseAudioStream();
  int block = 0;
  ASSERT_TRUE(stream->Open(
      [&](std::span<int16_t>) {
        const std::lock_guard lock(mutex);
        ++fills;
        changed.notify_all();
      },
      [&] {
        const std::lock_guard lock(mutex);
        ++losses;
        changed.notify_all();
      },
      block));
  stream->Start();
  {
    std::unique_lock lock(mutex);
    // Samples must be flowing before the server is killed, so that the loss hits a playing stream.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return fills > 0; }));
    EXPECT_EQ(losses, 0);
  }
  server.Kill();
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return losses > 0; }));
  }
  stream->Close();
  const std::lock_guard lock(mutex);
  // Counted after Close, so a second report made while closing would show as well.
  EXPECT_EQ(losses, 1);
  unsetenv("PULSE_SERVER");
}

// The speaker on a sound server that is killed while a tone sounds and started again: the
// next tone plays on the new one.
//
// The server lists the stream as soon as it has made it, before the device has heard that it
// is ready: killed then, the first opening fails, which the device rightly takes for no sound
// server at all. So the server is killed only once the device has the stream open, and what
// the device counts is read once it has opened the second.
TEST(SpeakerDeviceOnPulseAudio, PlaysOnAServerThatCameBack) {
  if (!PulseServer::Available()) {
    GTEST_SKIP() << "no pulseaudio here";
  }
  PulseServer server;
  if (server.Address().empty()) {
    GTEST_SKIP() << "the sound server did not start";
  }
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  SpeakerDevice device(SteadyNs(), PulseAudioStream());
  const auto playing = [&] { return device.IsOpen() && server.SinkInputs() == 1; };
  device.Change(SteadyNs(), 440);
  ASSERT_TRUE(Eventually(playing));
  server.Kill();
  EXPECT_TRUE(Eventually([&] { return !device.IsOpen(); }));
  ASSERT_TRUE(server.Start());
  device.Change(SteadyNs(), 0);
  device.Change(SteadyNs(), 880);
  EXPECT_TRUE(Eventually(playing));
  EXPECT_EQ(device.Openings(), 2);
  // The worker's close of the stream, however slow the machine, not the end's short wait.
  EXPECT_TRUE(device.Finish(SteadyNs(), std::chrono::seconds(10)));
  unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace pc
