#include "platform/speaker/speaker_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/speaker/speaker_synth.h"
#include "tmux_harness.h"

namespace pc {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int kBlock = 512;
// What SpeakerDevice plays a change behind the device's demand: a block and 5 ms.
constexpr int64_t kLatency = kBlock + 240;
constexpr int64_t kStartNs = 5'000 * kMs;  // the machine clock when the device was made

// A sound card in virtual time: the test asks for the blocks, as the device's thread would,
// and sets the steady clock that the callback reads.
class FakeStream final : public AudioStream {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    AudioStream::Fill fill;  // while open
    AudioStream::Lost lost;
    bool started = false;
    bool works = true;
    bool holdOpen = false;   // Open waits until cleared
    bool holdClose = false;  // Close waits, with the callback still called, until cleared
    bool closing = false;
    int opens = 0;
    int closes = 0;
    std::vector<int64_t> opensAtNs;  // the steady clock at each
    std::atomic<int64_t> steadyNs{0};
  };

  explicit FakeStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  bool Open(Fill fill, Lost lost, int& blockSamples) override {
    std::unique_lock lock(shared_->mutex);
    ++shared_->opens;
    shared_->opensAtNs.push_back(shared_->steadyNs);
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return !shared_->holdOpen; });
    if (shared_->works) {
      shared_->fill = std::move(fill);
      shared_->lost = std::move(lost);
      blockSamples = kBlock;
    }
    shared_->changed.notify_all();
    return shared_->works;
  }
  void Start() override {
    const std::lock_guard lock(shared_->mutex);
    shared_->started = true;
    shared_->changed.notify_all();
  }
  void Close() override {
    std::unique_lock lock(shared_->mutex);
    shared_->closing = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return !shared_->holdClose; });
    shared_->closing = false;
    shared_->fill = nullptr;
    shared_->started = false;
    ++shared_->closes;
    shared_->changed.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class SpeakerDeviceTest : public testing::Test {
 protected:
  SpeakerDeviceTest()
      : shared_(std::make_shared<FakeStream::Shared>()),
        device_(kStartNs, std::make_unique<FakeStream>(shared_),
                [shared = shared_] { return shared->steadyNs.load(); }) {}

  // Waits for the worker thread to have done something, a long while at most, in case it
  // never does.
  template <typename Done>
  bool Await(Done done) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, std::chrono::seconds(10), done);
  }
  bool AwaitStarted(int opens) {
    return Await([&] { return shared_->opens == opens && shared_->started; });
  }
  bool AwaitClosed(int closes) {
    return Await([&] { return shared_->closes == closes; });
  }

  // The device asks for one block at machine time atNs (since kStartNs); false when the
  // stream is closed.
  bool Pull(int64_t atNs, std::vector<int16_t>& into) {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->fill || !shared_->started) {
      return false;
    }
    shared_->steadyNs = atNs;
    std::vector<int16_t> block(kBlock);
    shared_->fill(block);
    into.insert(into.end(), block.begin(), block.end());
    return true;
  }

  // Blocks at the device's own pace from fromNs on, as long as the stream stays open, up to
  // blocks of them; Change called with the stamps at their times on the way.
  struct Stamp {
    int64_t atNs;
    int hz;
  };
  std::vector<int16_t> Play(int64_t fromNs, int blocks, std::vector<Stamp> stamps = {}) {
    std::vector<int16_t> out;
    for (int i = 0; i < blocks; ++i) {
      const int64_t at =
          fromNs + static_cast<int64_t>(i) * kBlock * 1'000'000'000 / kSpeakerSampleRate;
      for (auto it = stamps.begin(); it != stamps.end();) {
        if (it->atNs <= at) {
          device_.Change(kStartNs + it->atNs, it->hz);
          it = stamps.erase(it);
        } else {
          ++it;
        }
      }
      if (!Pull(at, out)) {
        break;
      }
    }
    return out;
  }

  static std::vector<int16_t> Reference(int64_t on, int64_t off, int hz, size_t size) {
    SpeakerSynth synth;
    synth.Schedule(on, hz);
    synth.Schedule(off, 0);
    std::vector<int16_t> out(size);
    synth.Render(out);
    return out;
  }

  void HeldAndContinued(int64_t heldNs) {
    constexpr int64_t kBlockNs = int64_t{kBlock} * 1'000'000'000 / kSpeakerSampleRate;
    device_.Change(kStartNs, 440);
    ASSERT_TRUE(AwaitStarted(1));
    Play(0, static_cast<int>(500 * kMs / kBlockNs) + 1,
         {{100 * kMs, 450}, {200 * kMs, 460}, {300 * kMs, 470}, {400 * kMs, 480}});
    // Held from 500 ms on. Woken, the machine makes the notes it owed: one every 50 ms, the last
    // a rest that lasts past the hold.
    const int64_t heldFromNs = 500 * kMs, heldToNs = heldFromNs + heldNs;
    shared_->steadyNs = heldToNs;
    for (int64_t at = heldFromNs; at < heldToNs; at += 50 * kMs) {
      device_.Change(kStartNs + at,
                     at + 50 * kMs < heldToNs ? 500 + static_cast<int>(at / kMs) : 0);
    }
    std::vector<int16_t> after;
    int64_t at = heldToNs;
    for (; at < heldToNs + 200 * kMs; at += kBlockNs) {
      ASSERT_TRUE(Pull(at, after));
    }
    // Then a note of 200 ms, made in time.
    const int64_t noteNs = at;
    device_.Change(kStartNs + noteNs, 1000);
    for (; at < noteNs + 200 * kMs; at += kBlockNs) {
      ASSERT_TRUE(Pull(at, after));
    }
    device_.Change(kStartNs + at, 0);
    const int64_t noteEndNs = at;
    for (; at < noteEndNs + 300 * kMs; at += kBlockNs) {
      ASSERT_TRUE(Pull(at, after));
    }
    EXPECT_EQ(device_.Openings(), 1);
    EXPECT_TRUE(device_.IsOpen());

    // Samples pulled at time t are heard at t (the fake device plays what it asks for at once).
    const auto heard = [&](int64_t sampleAfterHold) {
      return heldToNs + sampleAfterHold * 1'000'000'000 / kSpeakerSampleRate;
    };
    // The owed notes: nothing of them but their end, the rest, within the first block.
    const auto firstSound = std::find_if(after.begin() + kBlock, after.end(),
                                         [](int16_t v) { return std::abs(v) > 100; });
    ASSERT_NE(firstSound, after.end());
    EXPECT_GE(heard(firstSound - after.begin()), noteNs);
    EXPECT_LE(heard(firstSound - after.begin()), noteNs + 100 * kMs);
    // And the note ends within 100 ms of its end.
    const auto lastSound =
        std::find_if(after.rbegin(), after.rend(), [](int16_t v) { return std::abs(v) > 100; });
    const int64_t lastSample = after.rend() - lastSound - 1;
    EXPECT_GE(heard(lastSample), noteEndNs);
    EXPECT_LE(heard(lastSample), noteEndNs + 100 * kMs);
  }

  // toneWhileClosing: the next tone comes while the dead stream is being closed, with what it
  // never took still waiting.
  void DiesAndComesBack(bool saysSo, bool toneWhileClosing = false) {
    device_.Change(kStartNs, 440);
    ASSERT_TRUE(AwaitStarted(1));
    Play(0, 10);
    if (toneWhileClosing) {
      const std::lock_guard lock(shared_->mutex);
      shared_->holdClose = true;
    }
    if (saysSo) {
      AudioStream::Lost lost;
      {
        const std::lock_guard lock(shared_->mutex);
        lost = shared_->lost;
      }
      lost();
    } else {
      // Nothing asked for in a second while the machine goes on making changes.
      const int64_t from = shared_->steadyNs;
      for (int64_t at = from; at <= from + SpeakerDevice::kStallNs; at += 200 * kMs) {
        shared_->steadyNs = at;
        device_.Change(kStartNs + at, 0);
      }
    }
    // Two seconds later, on both clocks (the tone may come while the worker still takes the
    // close in, when it did not wait for it).
    const int64_t backNs = shared_->steadyNs + 2'000 * kMs;
    if (toneWhileClosing) {
      ASSERT_TRUE(Await([&] { return shared_->closing; }));
      shared_->steadyNs = backNs;
      device_.Change(kStartNs + backNs, 880);
      {
        const std::lock_guard lock(shared_->mutex);
        shared_->holdClose = false;
      }
      shared_->changed.notify_all();
    }
    ASSERT_TRUE(AwaitClosed(1));
    if (!toneWhileClosing) {
      EXPECT_FALSE(device_.IsOpen());
      shared_->steadyNs = backNs;
      device_.Change(kStartNs + backNs, 880);
    }
    ASSERT_TRUE(AwaitStarted(2));
    EXPECT_EQ(device_.Openings(), 2);
    const std::vector<int16_t> out = Play(backNs, 50, {{backNs + 300 * kMs, 0}});
    EXPECT_EQ(out, Reference(kLatency, kLatency + NsToSamples(300 * kMs), 880, out.size()));
  }

  std::shared_ptr<FakeStream::Shared> shared_;
  SpeakerDevice device_;
};

TEST_F(SpeakerDeviceTest, OpensOnTheFirstToneAndClosesAfterTwoSecondsOfSilence) {
  // Silence alone opens nothing.
  device_.Change(kStartNs + 10 * kMs, 0);
  EXPECT_EQ(device_.Openings(), 0);

  // A tone at 100 ms; the device takes 30 ms to open, longer than the latency: the tone
  // starts with the stream, late, and keeps its 250 ms.
  device_.Change(kStartNs + 100 * kMs, 440);
  ASSERT_TRUE(AwaitStarted(1));
  const std::vector<int16_t> first = Play(130 * kMs, 1000, {{350 * kMs, 0}});
  const int64_t length = NsToSamples(250 * kMs);
  EXPECT_EQ(first, Reference(0, length, 440, first.size()));

  // The stream closes itself after two seconds of silence, not before.
  ASSERT_TRUE(AwaitClosed(1));
  EXPECT_FALSE(device_.IsOpen());
  const int64_t quietFrom = length + SpeakerSynth::kDelaySamples + SpeakerSynth::kRampSamples;
  EXPECT_GE(static_cast<int64_t>(first.size()),
            quietFrom + NsToSamples(SpeakerDevice::kIdleNs) - kBlock);

  // A minute later a tone opens it again, in 10 ms, within the latency: on time, from a map
  // taken afresh, and whole.
  shared_->steadyNs = 60'000 * kMs;
  device_.Change(kStartNs + 60'000 * kMs, 880);
  ASSERT_TRUE(AwaitStarted(2));
  EXPECT_EQ(device_.Openings(), 2);
  const std::vector<int16_t> second = Play(60'010 * kMs, 100, {{60'500 * kMs, 0}});
  const int64_t on = kLatency - NsToSamples(10 * kMs);
  EXPECT_EQ(second, Reference(on, on + NsToSamples(500 * kMs), 880, second.size()));
  EXPECT_TRUE(device_.IsOpen());
}

TEST_F(SpeakerDeviceTest, AToneWhileTheStreamClosesWaitsForItToOpenAgain) {
  device_.Change(kStartNs, 440);
  device_.Change(kStartNs + 10 * kMs, 0);
  ASSERT_TRUE(AwaitStarted(1));
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->holdClose = true;
  }
  Play(0, 1000);  // up to the close
  ASSERT_TRUE(Await([&] { return shared_->closing; }));

  // The tone comes while the stream closes; a callback then does not take it.
  shared_->steadyNs = 3'000 * kMs;
  device_.Change(kStartNs + 3'000 * kMs, 1000);
  device_.Change(kStartNs + 3'100 * kMs, 0);
  std::vector<int16_t> lastBlock;
  ASSERT_TRUE(Pull(3'000 * kMs, lastBlock));
  EXPECT_EQ(lastBlock, std::vector<int16_t>(kBlock, 0));
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->holdClose = false;
  }
  shared_->changed.notify_all();

  // Opened again at once, the tone plays whole.
  ASSERT_TRUE(AwaitStarted(2));
  const std::vector<int16_t> out = Play(3'005 * kMs, 20);
  const int64_t on = kLatency - NsToSamples(5 * kMs);
  EXPECT_EQ(out, Reference(on, on + NsToSamples(100 * kMs), 1000, out.size()));
}

TEST_F(SpeakerDeviceTest, NoDeviceIsTriedOnceAndDoneWithout) {
  shared_->works = false;
  device_.Change(kStartNs, 440);
  {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->opens == 1; });
  }
  device_.Change(kStartNs + 100 * kMs, 0);
  device_.Change(kStartNs + 200 * kMs, 880);
  EXPECT_TRUE(device_.Finish(kStartNs + 300 * kMs));
  EXPECT_EQ(shared_->opens, 1);
  EXPECT_EQ(device_.Openings(), 0);
}

TEST_F(SpeakerDeviceTest, AnOpenThatHangsDoesNotHoldTheEnd) {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->holdOpen = true;
  }
  device_.Change(kStartNs, 440);
  ASSERT_TRUE(Await([&] { return shared_->opens == 1; }));
  EXPECT_FALSE(device_.Finish(kStartNs + 100 * kMs, std::chrono::milliseconds(0)));
  // When the open returns at last, the stream is closed at once, never started.
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->holdOpen = false;
  }
  shared_->changed.notify_all();
  ASSERT_TRUE(AwaitClosed(1));
  EXPECT_FALSE(shared_->started);
}

// A stream that dies, whether it says so or only stops asking for samples, is closed; the next
// tone opens a new one, and plays whole on it.
TEST_F(SpeakerDeviceTest, AStreamThatSaysItIsLostIsClosedAndTheNextToneOpensANewOne) {
  DiesAndComesBack(/*saysSo=*/true);
}

TEST_F(SpeakerDeviceTest, AStreamThatStopsAskingIsClosedAndTheNextToneOpensANewOne) {
  DiesAndComesBack(/*saysSo=*/false);
}

// The seconds of changes a stalled stream never took are not played on the new one, nor do
// they make the tone after them late.
TEST_F(SpeakerDeviceTest, AToneWhileAStalledStreamClosesPlaysOnTimeOnTheNewOne) {
  DiesAndComesBack(/*saysSo=*/false, /*toneWhileClosing=*/true);
}

// A sound server that is restarting: the tone after the loss finds no device, and the speaker
// tries again with a tone a second later, not before; the server back, it plays.
TEST_F(SpeakerDeviceTest, ADeviceThatWasThereIsTriedAgainASecondLater) {
  device_.Change(kStartNs, 440);
  ASSERT_TRUE(AwaitStarted(1));
  Play(0, 2);
  AudioStream::Lost lost;
  {
    const std::lock_guard lock(shared_->mutex);
    lost = shared_->lost;
    shared_->works = false;
  }
  lost();
  ASSERT_TRUE(AwaitClosed(1));
  shared_->steadyNs = 100 * kMs;
  device_.Change(kStartNs + 100 * kMs, 880);
  ASSERT_TRUE(Eventually([&] { return device_.Tries() == 2; }, std::chrono::seconds(10),
                         std::chrono::milliseconds(1)));
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->works = true;
  }
  device_.Change(kStartNs + 200 * kMs, 0);
  shared_->steadyNs = 200 * kMs;
  device_.Change(kStartNs + 200 * kMs, 660);  // within the second: not tried
  device_.Change(kStartNs + 300 * kMs, 0);
  shared_->steadyNs = 1'100 * kMs;
  device_.Change(kStartNs + 1'100 * kMs, 550);
  ASSERT_TRUE(AwaitStarted(3));
  EXPECT_EQ(shared_->opensAtNs, (std::vector<int64_t>{0, 100 * kMs, 1'100 * kMs}));
  EXPECT_EQ(device_.Openings(), 2);
}

// The whole process held while a tune plays (stopped by job control, then continued): the
// stream is kept, even held longer than a dead stream is waited for; the notes the machine owed
// for the time it was held, handed over at once when it goes on, are not played late; what it
// plays from then on sounds on time.
TEST_F(SpeakerDeviceTest, AfterTheProcessWasHeldTheSoundIsInStepAgain) {
  HeldAndContinued(4'000 * kMs);
}

TEST_F(SpeakerDeviceTest, AfterTheProcessWasHeldLongerThanADeadStreamIsWaitedFor) {
  HeldAndContinued(SpeakerDevice::kStallNs + 3'000 * kMs);
}

}  // namespace
}  // namespace pc
