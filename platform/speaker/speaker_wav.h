// The speaker recorded to a WAV file, for listening to a session afterwards and for checking
// its tunes without a sound card. The file is a RecordingFile: anything a path names but a
// terminal, written without ever blocking the machine, a failure ending the recording, not the
// program.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/files/recording_file.h"
#include "platform/speaker/speaker_synth.h"

namespace pc {

// A 16-bit PCM mono WAV file, written as it goes. In a file that can seek, the sizes in the
// header follow the samples actually written, whatever failed: brought up to date whenever a
// second's worth more is written, so that a run killed on the way leaves a file that reads
// up to its last second, and fixed up on Close to the last sample. A stream (a FIFO, a pipe)
// gets the largest sizes instead, for its reader to read up to the end; one that does not keep
// up is kept about 175 s of samples in memory (RecordingFile::kMaxPendingBytes). A terminal is no
// place for a recording and is refused.
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { Close(); }

  // Creates or truncates path. Empty on success, else why not, as RecordingFile::Open says
  // (a terminal: "es un terminal, no un fichero"). The header is written with the first
  // samples, so that a file that takes nothing fails there, like any later write.
  std::string Open(const std::string& path, int sampleRate,
                   std::chrono::milliseconds readerWait = RecordingFile::kReaderWait);
  // Appends samples. After a failure nothing more is written; nor past the 4 GiB that the
  // header can count: the rest are dropped, and that is the recording's error too.
  void Write(std::span<const int16_t> samples);
  // Appends count silent samples, as the file takes them for free (RecordingFile::AppendZeros).
  void WriteSilence(uint64_t count);
  // Gives a stream's reader until drainUntil to take the rest, fixes up the header and closes
  // the file.
  void Close(RecordingFile::Deadline drainUntil = std::chrono::steady_clock::now() +
                                                  RecordingFile::kDrainWait);

  bool IsOpen() const { return file_.IsOpen(); }
  // Why the writing stopped before its end (the first reason); empty while all went well.
  const std::string& Error() const;

 private:
  // Of the samples, the bytes the file holds, in whole samples.
  uint32_t DataOnFile() const;
  // Of count more samples, those the header can still count; the rest are dropped.
  uint64_t Room(uint64_t count);
  // The header brought up to date when another second is on the file.
  void KeepSizesUp();
  // The header's two sizes set to count data bytes of samples; false (and failed) when the
  // file does not take them.
  bool WriteSizes(uint32_t data);

  RecordingFile file_;
  bool full_ = false;              // the header can count no more; what is pending still goes
  uint32_t dataBytes_ = 0;         // of samples, handed to Write and not dropped
  uint32_t sizesCount_ = 0;        // the data bytes the header on the file counts
  uint64_t headerEveryBytes_ = 0;  // a second of samples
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
                   std::chrono::milliseconds readerWait = RecordingFile::kReaderWait) {
    return wav_.Open(path, kSpeakerSampleRate, readerWait);
  }
  void Change(int64_t atNs, int hz);
  void Close(int64_t endNs, RecordingFile::Deadline drainUntil = std::chrono::steady_clock::now() +
                                                                 RecordingFile::kDrainWait);
  // Why the recording stopped before the end; empty while all went well.
  const std::string& Error() const { return wav_.Error(); }

 private:
  void RenderUpTo(int64_t sample);

  int64_t startNs_;
  SpeakerSynth synth_;
  WavWriter wav_;
};

}  // namespace pc
