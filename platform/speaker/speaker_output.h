// Where the speaker's tones go outside the machine: the sound card and, optionally, a WAV file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pc {

class SpeakerOutput {
 public:
  virtual ~SpeakerOutput() = default;
  // The speaker changed at atNs on the machine's monotonic clock: hz > 0 a tone, 0 off.
  // Calls come in order of time.
  virtual void Change(int64_t atNs, int hz) = 0;
  // The machine stops at endNs: the WAV file is finished up to that time, the device closed.
  virtual void Close(int64_t endNs) = 0;
};

// Opens the sound device unless mute (silently doing without one when none can be opened) and
// the WAV file when wavPath is not empty. startNs is the machine time at which both begin.
// Nothing is ever printed.
std::unique_ptr<SpeakerOutput> OpenSpeakerOutput(bool mute, const std::string& wavPath,
                                                 int64_t startNs);

}  // namespace pc
