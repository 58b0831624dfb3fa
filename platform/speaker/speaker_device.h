// The sound card, open only while there is sound.
//
// The device is opened, on a thread of its own, when the first tone comes, and closed again
// after two seconds of silence: an open stream costs the program and the sound server wake-ups
// many times a second even when it plays nothing, and a paused one is still fed silence. While
// it opens, the changes wait with their time stamps; on every opening the map from machine
// time to the new stream's samples (SpeakerClock) is taken afresh, so that the tones keep
// their lengths and their distances. Nothing here ever waits for the device on the machine's
// thread, but Finish, for a moment at most.
//
// A stream that dies under the program (its sound server killed or restarted, its device
// unplugged) is closed as soon as it says so, or once it has asked for no samples for some
// seconds while the machine ran, and the next tone opens a new one: a sound server that comes
// back is played on again, without what the dead stream never took. Where there was never a
// device, none is looked for again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/speaker/speaker_clock.h"
#include "platform/speaker/speaker_synth.h"

namespace pc {

// A stream of 16-bit mono samples at kSpeakerSampleRate that a thread of the device's own
// asks for, a block at a time, through a callback.
class AudioStream {
 public:
  using Fill = std::function<void(std::span<int16_t>)>;
  // Called, on a thread of the stream's and at most once an opening, when the open stream
  // can play no more (its sound server gone, its device unplugged): it is then to be closed.
  // Returns at once; it may be called from within Fill.
  using Lost = std::function<void()>;
  virtual ~AudioStream() = default;
  // Opens the stream, not yet asking for samples; false when there is no device to play on.
  // blockSamples: the block the callback will be asked for.
  virtual bool Open(Fill fill, Lost lost, int& blockSamples) = 0;
  // The callback starts to be called.
  virtual void Start() = 0;
  // Closes the stream: once it returns, the callback is not running and is not called again.
  virtual void Close() = 0;
};

// The steady clock in nanoseconds, as the machine's clock reads it.
int64_t SteadyNs();

class SpeakerDevice {
 public:
  // Two seconds of silence, on the steady clock, close the stream: counted from the first
  // callback that leaves the speaker quiet, or by the worker's own clock if the callbacks
  // stop coming.
  static constexpr int64_t kIdleNs = 2'000'000'000;
  // An open stream that has asked for no samples this long while the machine ran is dead. A
  // block is 21 ms, but a server may ask for its blocks a second or two apart (a null sink).
  static constexpr int64_t kStallNs = 5'000'000'000;
  // After a device that had been there failed to open again (a sound server restarting), the
  // tones of the second after the try do not try again.
  static constexpr int64_t kRetryNs = 1'000'000'000;

  // startNs: the machine time at which steadyNs() read its value now. Nothing is opened yet.
  SpeakerDevice(int64_t startNs, std::unique_ptr<AudioStream> stream,
                std::function<int64_t()> steadyNs = SteadyNs);
  SpeakerDevice(const SpeakerDevice&) = delete;
  SpeakerDevice& operator=(const SpeakerDevice&) = delete;
  ~SpeakerDevice();

  // As SpeakerOutput::Change. A tone with the stream closed has it opened.
  void Change(int64_t atNs, int hz);

  // Turns the speaker off at endNs and waits, a moment at most, until the stream has played
  // that and the fade after it (closing it on a sounding wave would end on a click); then
  // closes it for good. False when the worker is still busy opening the stream after
  // stopWait: then the object must be left alive, never destroyed, for the worker to finish
  // with when the open returns (it then closes the stream at once, and plays nothing). Neither
  // wait goes past until: the program's end has a deadline for all its waits together.
  bool Finish(
      int64_t endNs, std::chrono::milliseconds stopWait = std::chrono::milliseconds(200),
      std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

  // How often the stream was tried and how often opened, and whether it is open now: for
  // tests.
  int Tries() const;
  int Openings() const;
  bool IsOpen() const;

 private:
  enum class State { kClosed, kOpening, kOpen, kClosing, kNone };
  struct Stamped {
    int64_t atNs = 0;
    int hz = 0;
  };

  void Run();
  void Fill(std::span<int16_t> out);
  void Lost();
  bool ToneWaiting() const;  // mutex_ held

  const int64_t startNs_;
  const std::function<int64_t()> steadyNs_;
  const int64_t originSteadyNs_;  // the steady clock when the machine clock read startNs
  const std::unique_ptr<AudioStream> stream_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  State state_ = State::kClosed;
  bool shutdown_ = false;
  bool idle_ = false;             // the open stream has been silent long enough to close
  bool lost_ = false;             // the open stream died: to be closed
  int64_t lastFillNs_ = 0;        // steady clock at the open stream's start or latest callback
  int64_t lastChangeNs_ = 0;      // steady clock at the latest change while it is open
  int64_t retryAtNs_ = -1;        // no opening before this, after one that failed
  bool finishing_ = false;        // Finish waits for the end to be played
  int64_t quietSinceNs_ = -1;     // steady clock at the first quiet callback; -1 while sounding
  std::vector<Stamped> waiting_;  // changes the callback has not taken yet
  bool toneOn_ = false;           // as the last change left the speaker
  int64_t quietSamples_ = 0;      // rendered since the speaker last fell quiet
  int tries_ = 0;
  int openings_ = 0;
  std::thread worker_;  // opens and closes the stream; started by the first tone

  // The callback's own, reset by the worker before every opening.
  int64_t blockSamples_ = 0;
  std::vector<Stamped> arrived_;
  SpeakerClock clock_{0};
  // Made by the worker when it opens the stream: the first synthesizer of the process works out
  // the band-limited step, which has no place on the way to the first screen.
  std::optional<SpeakerSynth> synth_;
};

}  // namespace pc
