#include "platform/speaker/speaker_clock.h"

#include <algorithm>

#include "platform/speaker/speaker_synth.h"

namespace pc {
namespace {

// A device this far behind the map, past the latency, stood still while the machine's clock
// went on: far more than a callback is ever late by, and what a shorter hold leaves as a lag at
// most.
constexpr int64_t kBehindSamples = kSpeakerSampleRate / 10;

}  // namespace

void SpeakerClock::Callback(int64_t position, int64_t elapsedNs, bool quiet) {
  const int64_t lead = position - NsToSamples(elapsedNs);
  if (leadCount_ > 0 && lead < offset_ - latency_ - kBehindSamples) {
    // What the device asked before says nothing of where it stands now.
    leadCount_ = 0;
    nextLead_ = 0;
    behindAtNs_ = elapsedNs;
  }
  const bool first = leadCount_ == 0;
  leads_[nextLead_] = lead;
  nextLead_ = (nextLead_ + 1) % leads_.size();
  leadCount_ = std::min(leadCount_ + 1, leads_.size());
  // Only while the speaker is quiet may the map move earlier: in a tune it would shorten a
  // note. Taking it afresh between tunes keeps the drift of the sound card's crystal against
  // the machine's clock from piling up into latency over a long session.
  if (first || quiet) {
    offset_ = *std::max_element(leads_.begin(), leads_.begin() + leadCount_);
  }
}

int64_t SpeakerClock::SampleFor(int64_t elapsedNs, int64_t position) {
  const int64_t sample = NsToSamples(elapsedNs) + offset_ + latency_;
  if (sample < position) {
    if (elapsedNs >= behindAtNs_) {
      offset_ += position - sample;
    }
    return position;
  }
  return sample;
}

}  // namespace pc
