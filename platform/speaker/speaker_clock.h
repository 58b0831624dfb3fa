// Where on a sound device's sample clock each speaker change plays.
//
// The device pulls samples through a callback, some buffers ahead of what it is playing. A
// change stamped at machine time t must play at the device sample that stands for t plus a
// fixed latency, not at the start of whichever block happens to be rendered next, or notes
// would stretch and shrink by up to a block. The map from machine time to device samples is
// read from the callbacks themselves: how far the device has asked, by when.
//
// When the whole process was held (stopped by job control, the machine suspended), the device
// and the machine's clock part: the device asks again from where it was, the clock is seconds
// further on, and the machine, woken, makes at once the changes it owed for the time it was
// held. Told so, the map is taken afresh from the next callback, and those changes are not
// played late, one after the other, but all at once: the speaker goes on as the last of them
// left it, in step with the machine again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

class SpeakerClock {
 public:
  // latencySamples: how far behind the device's demand a change plays. At least one callback
  // block, so that a change made just after a callback is still ahead of the next one, plus a
  // margin for the callback thread's jitter.
  explicit SpeakerClock(int64_t latencySamples) : latency_(latencySamples) {}

  // A callback is about to render from device sample position at elapsedNs after the device
  // opened, on the machine's clock. quiet: nothing sounds, fades or waits to be played, so the
  // map may be taken afresh.
  void Callback(int64_t position, int64_t elapsedNs, bool quiet);

  // The process was held until elapsedNs: the next callback takes the map afresh.
  void Held(int64_t elapsedNs);

  // The device sample at which a change stamped elapsedNs after the device opened plays. One
  // that would already be rendered (position is the next sample the callback renders) plays at
  // position, and moves the map later by as much, so that the changes after it keep their
  // distances from it; unless it is from a time the process was held: then the map stays.
  int64_t SampleFor(int64_t elapsedNs, int64_t position);

 private:
  int64_t latency_;
  int64_t heldUntilNs_ = -1;  // the end of the latest time the process was held
  // Device samples asked for, minus machine time in samples, at the latest callbacks. The map
  // follows their largest: a callback the scheduler ran late asks less far ahead than the
  // device's real demand, one of a burst that fills the device's buffer asks further.
  std::array<int64_t, 8> leads_{};
  size_t leadCount_ = 0;  // filled, up to the size
  size_t nextLead_ = 0;
  int64_t offset_ = 0;  // device sample minus machine time in samples
};

}  // namespace pc
