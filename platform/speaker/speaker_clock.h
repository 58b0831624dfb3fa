// Where on a sound device's sample clock each speaker change plays.
//
// The device pulls samples through a callback, some buffers ahead of what it is playing. A
// change stamped at machine time t must play at the device sample that stands for t plus a
// fixed latency, not at the start of whichever block happens to be rendered next, or notes
// would stretch and shrink by up to a block. The map from machine time to device samples is
// read from the callbacks themselves: how far the device has asked, by when.
//
// When the device stood still while the machine's clock went on (the whole process held by a
// stop or a suspended machine, or the device starved), it asks again from where it was, seconds
// behind the map, and the machine, woken, makes at once the changes it owed for that time. The
// map is then taken afresh from that callback, and those changes are not played late, one after
// the other, but all at once: the speaker goes on as the last of them left it, in step with the
// machine again.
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

  // The device sample at which a change stamped elapsedNs after the device opened plays. One
  // that would already be rendered (position is the next sample the callback renders) plays at
  // position, and moves the map later by as much, so that the changes after it keep their
  // distances from it; unless it was made before the device fell behind: then the map stays.
  int64_t SampleFor(int64_t elapsedNs, int64_t position);

 private:
  int64_t latency_;
  int64_t behindAtNs_ = -1;  // the callback that found the device fallen behind, the latest
  // Device samples asked for, minus machine time in samples, at the latest callbacks. The map
  // follows their largest: a callback the scheduler ran late asks less far ahead than the
  // device's real demand, one of a burst that fills the device's buffer asks further.
  std::array<int64_t, 8> leads_{};
  size_t leadCount_ = 0;  // filled, up to the size
  size_t nextLead_ = 0;
  int64_t offset_ = 0;  // device sample minus machine time in samples
};

}  // namespace pc
