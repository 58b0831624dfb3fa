#include "platform/speaker/speaker_device.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace pc {
namespace {

// Slack for the callback thread's jitter on top of one block (see SpeakerClock).
constexpr int kJitterSamples = kSpeakerSampleRate * 5 / 1000;
// Changes waiting for a callback that does not come (a stalled device) are dropped past this.
constexpr size_t kMaxWaiting = 4096;
// How long Finish waits, at most, for the end of the sound to be played.
constexpr auto kFinishWait = std::chrono::milliseconds(300);

}  // namespace

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SpeakerDevice::SpeakerDevice(int64_t startNs, std::unique_ptr<AudioStream> stream,
                             std::function<int64_t()> steadyNs)
    : startNs_(startNs),
      steadyNs_(std::move(steadyNs)),
      originSteadyNs_(steadyNs_()),
      stream_(std::move(stream)) {}

SpeakerDevice::~SpeakerDevice() {
  {
    const std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) {
    worker_.join();
  }
}

bool SpeakerDevice::ToneWaiting() const {
  return std::any_of(waiting_.begin(), waiting_.end(), [](const Stamped& s) { return s.hz > 0; });
}

void SpeakerDevice::Change(int64_t atNs, int hz) {
  const std::lock_guard lock(mutex_);
  if (shutdown_ || state_ == State::kNone) {
    return;
  }
  toneOn_ = hz > 0;
  if (state_ == State::kClosed) {
    if (hz <= 0) {
      return;  // silence on a closed stream: nothing to play
    }
    if (retryAtNs_ >= 0) {
      if (steadyNs_() < retryAtNs_) {
        return;
      }
      retryAtNs_ = -1;
    }
    state_ = State::kOpening;
    if (!worker_.joinable()) {
      worker_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
  } else if (state_ == State::kOpen && !lost_) {
    // Seen from here, so that nothing wakes to watch the stream: one that has asked for no
    // samples while the machine went on making changes is dead. With no change meanwhile
    // either, the whole process may have been held, the stream's thread with it: the stream
    // gets as long again.
    const int64_t now = steadyNs_();
    if (now - lastFillNs_ >= kStallNs) {
      if (now - lastChangeNs_ < kStallNs) {
        lost_ = true;
        changed_.notify_all();
      } else {
        lastFillNs_ = now;
      }
    }
    lastChangeNs_ = now;
  }
  if (waiting_.size() >= kMaxWaiting) {
    waiting_.clear();
  }
  waiting_.push_back({atNs, hz});
  idle_ = false;
}

void SpeakerDevice::Lost() {
  {
    const std::lock_guard lock(mutex_);
    // Also while the worker takes the stream's opening in.
    if (state_ != State::kOpen && state_ != State::kOpening) {
      return;
    }
    lost_ = true;
  }
  changed_.notify_all();
}

void SpeakerDevice::Run() {
  std::unique_lock lock(mutex_);
  while (!shutdown_) {
    if (state_ == State::kOpening) {
      const int64_t triedNs = steadyNs_();
      lock.unlock();
      int block = 0;
      const bool opened =
          stream_->Open([this](std::span<int16_t> out) { Fill(out); }, [this] { Lost(); }, block);
      lock.lock();
      ++tries_;
      if (!opened) {
        lost_ = false;
        waiting_.clear();
        if (openings_ == 0) {
          // No device to play on: the speaker is done without, for good.
          state_ = State::kNone;
        } else {
          // The device that played is gone for now: its server may be starting again.
          state_ = State::kClosed;
          retryAtNs_ = triedNs + kRetryNs;
        }
        changed_.notify_all();
        continue;
      }
      ++openings_;
      // The callback is not running yet: its state starts afresh, and with it the map from
      // machine time to the new stream's samples.
      blockSamples_ = std::max(block, 1);
      clock_ = SpeakerClock(blockSamples_ + kJitterSamples);
      synth_.emplace();
      arrived_.clear();
      quietSamples_ = 0;
      quietSinceNs_ = -1;
      idle_ = false;
      lastFillNs_ = steadyNs_();
      lastChangeNs_ = lastFillNs_;
      state_ = State::kOpen;
      if (!shutdown_) {
        lock.unlock();
        stream_->Start();
        lock.lock();
      }
      changed_.notify_all();
      continue;
    }
    if (state_ != State::kOpen) {
      changed_.wait(lock);
      continue;
    }
    if (!lost_ && !idle_ && quietSinceNs_ >= 0 && waiting_.empty()) {
      const int64_t left = kIdleNs - (steadyNs_() - quietSinceNs_);
      if (left > 0) {
        changed_.wait_for(lock, std::chrono::nanoseconds(left));
        continue;
      }
      idle_ = true;
    }
    if (!lost_ && !idle_) {
      changed_.wait(lock);
      continue;
    }
    // Silent long enough, or dead: closed, and opened again at once if a tone came in the
    // meantime.
    const bool dead = lost_;
    const size_t untaken = waiting_.size();
    state_ = State::kClosing;
    lock.unlock();
    stream_->Close();
    lock.lock();
    idle_ = false;
    lost_ = false;
    if (dead && untaken > 0) {
      // What the dead stream never took (up to seconds of it, where it stopped asking) is
      // past: played on the new one it would come that late, and the changes after it with it,
      // since the map keeps their distances. The changes made while it closed play; without
      // any, the speaker goes on from now as the last untaken one left it.
      const int hz = waiting_[untaken - 1].hz;
      waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(untaken));
      if (waiting_.empty() && hz > 0) {
        waiting_.push_back({startNs_ + steadyNs_() - originSteadyNs_, hz});
      }
    }
    if (ToneWaiting()) {
      state_ = State::kOpening;
    } else {
      waiting_.clear();
      state_ = State::kClosed;
    }
    changed_.notify_all();
  }
  if (state_ == State::kOpen) {
    state_ = State::kClosing;
    lock.unlock();
    stream_->Close();
    lock.lock();
  }
  state_ = State::kNone;
  changed_.notify_all();
}

void SpeakerDevice::Fill(std::span<int16_t> out) {
  const int64_t nowNs = steadyNs_();
  {
    const std::lock_guard lock(mutex_);
    lastFillNs_ = nowNs;
    // Changes that come while the stream closes wait for the next one.
    if (state_ != State::kClosing) {
      arrived_.swap(waiting_);
    }
  }
  clock_.Callback(synth_->Position(), nowNs - originSteadyNs_, synth_->Quiet() && arrived_.empty());
  for (const Stamped& change : arrived_) {
    synth_->Schedule(clock_.SampleFor(change.atNs - startNs_, synth_->Position()), change.hz);
  }
  arrived_.clear();
  synth_->Render(out);
  const bool quiet = synth_->Quiet();
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    quietSamples_ = quiet ? quietSamples_ + static_cast<int64_t>(out.size()) : 0;
    if (!quiet) {
      quietSinceNs_ = -1;
    } else if (quietSinceNs_ < 0) {
      quietSinceNs_ = nowNs;
      wake = true;  // the worker starts counting
    }
    if (quietSinceNs_ >= 0 && nowNs - quietSinceNs_ >= kIdleNs && waiting_.empty() &&
        state_ == State::kOpen && !idle_) {
      idle_ = true;
      wake = true;
    }
    wake = wake || finishing_;
  }
  // Only then: the device's thread wakes no other.
  if (wake) {
    changed_.notify_all();
  }
}

bool SpeakerDevice::Finish(int64_t endNs, std::chrono::milliseconds stopWait,
                           std::chrono::steady_clock::time_point until) {
  const auto within = [until](std::chrono::milliseconds wait) {
    return std::min(std::chrono::steady_clock::now() + wait, until);
  };
  std::unique_lock lock(mutex_);
  if (state_ == State::kOpen) {
    if (toneOn_) {
      waiting_.push_back({endNs, 0});
      toneOn_ = false;
    }
    // Past the latency and the fade, three blocks of silence: the device's own buffer then
    // holds nothing else, whether it is drained on close or dropped.
    finishing_ = true;
    changed_.wait_until(lock, within(kFinishWait), [&] {
      return state_ != State::kOpen || (waiting_.empty() && quietSamples_ >= 3 * blockSamples_);
    });
  }
  shutdown_ = true;
  changed_.notify_all();
  if (!worker_.joinable()) {
    return true;
  }
  // The close itself is quick; an open that hangs (a sound server that does not answer) is
  // not waited for.
  if (!changed_.wait_until(lock, within(stopWait), [&] { return state_ == State::kNone; })) {
    return false;
  }
  lock.unlock();
  worker_.join();
  return true;
}

int SpeakerDevice::Tries() const {
  const std::lock_guard lock(mutex_);
  return tries_;
}

int SpeakerDevice::Openings() const {
  const std::lock_guard lock(mutex_);
  return openings_;
}

bool SpeakerDevice::IsOpen() const {
  const std::lock_guard lock(mutex_);
  return state_ == State::kOpen;
}

}  // namespace pc
