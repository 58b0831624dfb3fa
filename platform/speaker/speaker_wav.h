// The speaker recorded to a WAV file, for listening to a session afterwards and for checking
// its tunes without a sound card.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/speaker/speaker_synth.h"

namespace pc {

// A 16-bit PCM mono WAV file, written as it goes; the sizes in its header are fixed up on Close.
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { Close(); }

  // False when the file cannot be created.
  bool Open(const std::string& path, int sampleRate);
  // Appends samples; past the 4 GiB that the header can count, the rest are dropped.
  void Write(std::span<const int16_t> samples);
  // Fixes up the header and closes the file; false when anything failed to be written.
  bool Close();

  bool IsOpen() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  uint32_t dataBytes_ = 0;
  bool failed_ = false;
};

// Renders the speaker's timeline into a WAV file whose sample 0 is machine time startNs. Every
// sample comes from the time stamps of the changes, not from when the calls are made, so the
// file is exact whatever the machine's load: each change renders the file up to its own time,
// and Close up to the end.
class SpeakerWavRecorder {
 public:
  explicit SpeakerWavRecorder(int64_t startNs) : startNs_(startNs) {}

  bool Open(const std::string& path) { return wav_.Open(path, kSpeakerSampleRate); }
  void Change(int64_t atNs, int hz);
  bool Close(int64_t endNs);

 private:
  void RenderUpTo(int64_t sample);

  int64_t startNs_;
  SpeakerSynth synth_;
  WavWriter wav_;
};

}  // namespace pc
