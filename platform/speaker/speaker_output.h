// Where the speaker's tones go outside the machine: the sound card and, optionally, a WAV file.
#pragma once

#include <chrono>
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
  // The machine stops at endNs: the WAV file is finished up to that time, the device closed;
  // neither waits past until (for the sound to play out, for a FIFO's reader).
  virtual void Close(int64_t endNs, std::chrono::steady_clock::time_point until) = 0;
  void Close(int64_t endNs) { Close(endNs, std::chrono::steady_clock::now() + kCloseWait); }
  static constexpr std::chrono::milliseconds kCloseWait{1000};
  // Empty, or the line to print (without its newline) once the terminal is back: the
  // recording stopped during the run, as a write to it failed (a full disk, its reader gone).
  // The machine ran on; the file holds, with a header to match, the samples written before.
  virtual std::string RecordingError() const = 0;
};

// Opens the WAV file when wavPath is not empty, at once (a FIFO with no reader is given
// readerWait for one to come). The sound device, unless mute, is left for the first tone to
// open, away from the machine's thread, and is done without when there is none. startNs is the
// machine time at which both begin: the file's first sample. Nothing is ever printed. When the
// file cannot be opened: null, and error holds the line to print, "calculadora: grabacion del
// altavoz: <file>: <reason>". To be called before the terminal is set up, so that the program
// can end with that line and status 2.
std::unique_ptr<SpeakerOutput> OpenSpeakerOutput(
    bool mute, const std::string& wavPath, int64_t startNs, std::string& error,
    std::chrono::milliseconds readerWait = std::chrono::milliseconds(200));

// The same, doing without a recording that cannot be opened.
std::unique_ptr<SpeakerOutput> OpenSpeakerOutput(bool mute, const std::string& wavPath,
                                                 int64_t startNs);

}  // namespace pc
