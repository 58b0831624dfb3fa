// The speaker recorded to a WAV file, for listening to a session afterwards and for checking
// its tunes without a sound card.
//
// The file may be anything a path names but a terminal: a regular file, a FIFO or a pipe to a
// player, a device. Nothing here ever blocks the machine: the file is opened and written without
// blocking, a reader that is slow to take the samples gets them later, from memory, and a
// write that fails (a full disk, a reader gone) ends the recording, never the program. The
// reason is kept for the program to tell afterwards. (A reader gone fails a write with EPIPE
// only in a process that ignores SIGPIPE, as the program does; otherwise the signal ends it.)
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/speaker/speaker_synth.h"

namespace pc {

// A 16-bit PCM mono WAV file, written as it goes. In a file that can seek, the sizes in the
// header follow the samples actually written, whatever failed: brought up to date whenever a
// second's worth more is written, so that a run killed on the way leaves a file that reads
// up to its last second, and fixed up on Close to the last sample. A stream (a FIFO, a pipe)
// gets the largest sizes instead, for its reader to read up to the end. A terminal is no
// place for a recording and is refused.
class WavWriter {
 public:
  // How long Open waits for a FIFO's reader to come, and Close for a stream's reader to take
  // what it has not yet read.
  static constexpr std::chrono::milliseconds kReaderWait{200};
  static constexpr std::chrono::milliseconds kDrainWait{1000};
  // Samples kept for a stream's reader that does not keep up, at most (about 87 s): past it
  // the recording ends.
  static constexpr size_t kMaxPendingBytes = 16u << 20;

  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { Close(); }

  // Creates or truncates path. Empty on success, else why not (the system's words, or ours for
  // a FIFO without a reader and a terminal). A FIFO with no reader waits up to readerWait for
  // one, then fails. The header is written with the
  // first samples, so that a file that takes nothing fails there, like any later write.
  std::string Open(const std::string& path, int sampleRate,
                   std::chrono::milliseconds readerWait = kReaderWait);
  // Appends samples. After a failure nothing more is written; nor past the 4 GiB that the
  // header can count: the rest are dropped, and that is the recording's error too.
  void Write(std::span<const int16_t> samples);
  // Gives a stream's reader up to drainWait to take the rest, fixes up the header and closes
  // the file.
  void Close(std::chrono::milliseconds drainWait = kDrainWait);

  bool IsOpen() const { return fd_ >= 0; }
  // Why the writing stopped before its end (the first reason); empty while all went well.
  const std::string& Error() const { return error_; }

 private:
  // Hands the reader what it takes without waiting, or, with a deadline, until then.
  void Flush(const std::chrono::steady_clock::time_point* deadline);
  void Fail(std::string reason);
  // Of the samples, the bytes the file holds, in whole samples.
  uint32_t DataOnFile() const;
  // The header's two sizes set to count data bytes of samples; false (and failed) when the
  // file does not take them.
  bool WriteSizes(uint32_t data);

  int fd_ = -1;
  bool seekable_ = false;
  bool regular_ = false;
  bool failed_ = false;  // nothing more goes to the file
  bool full_ = false;    // the header can count no more; what is pending still goes
  std::string error_;
  uint32_t dataBytes_ = 0;         // of samples, handed to Write and not dropped
  uint32_t sizesCount_ = 0;        // the data bytes the header on the file counts
  uint64_t headerEveryBytes_ = 0;  // a second of samples
  uint64_t written_ = 0;           // bytes the file has taken, header included
  std::vector<uint8_t> pending_;   // bytes for the file from pendingFrom_ on
  size_t pendingFrom_ = 0;
};

// Renders the speaker's timeline into a WAV file whose sample 0 is machine time startNs. Every
// sample comes from the time stamps of the changes, not from when the calls are made, so the
// file is exact whatever the machine's load: each change renders the file up to its own time,
// and Close up to the end.
class SpeakerWavRecorder {
 public:
  explicit SpeakerWavRecorder(int64_t startNs) : startNs_(startNs) {}

  // As WavWriter::Open.
  std::string Open(const std::string& path,
                   std::chrono::milliseconds readerWait = WavWriter::kReaderWait) {
    return wav_.Open(path, kSpeakerSampleRate, readerWait);
  }
  void Change(int64_t atNs, int hz);
  void Close(int64_t endNs, std::chrono::milliseconds drainWait = WavWriter::kDrainWait);
  // Why the recording stopped before the end; empty while all went well.
  const std::string& Error() const { return wav_.Error(); }

 private:
  void RenderUpTo(int64_t sample);

  int64_t startNs_;
  SpeakerSynth synth_;
  WavWriter wav_;
};

}  // namespace pc
