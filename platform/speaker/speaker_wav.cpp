#include "platform/speaker/speaker_wav.h"

#include <algorithm>
#include <array>

namespace pc {
namespace {

// RIFF header of a PCM file: everything up to the first sample.
constexpr long kHeaderBytes = 44;
constexpr long kRiffSizeOffset = 4;
constexpr long kDataSizeOffset = 40;
// The RIFF size counts the header after its own field plus the data, in 32 bits.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - (kHeaderBytes - 8);

void Put16(uint8_t*& at, uint16_t value) {
  *at++ = static_cast<uint8_t>(value);
  *at++ = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t*& at, uint32_t value) {
  Put16(at, static_cast<uint16_t>(value));
  Put16(at, static_cast<uint16_t>(value >> 16));
}

void PutTag(uint8_t*& at, const char (&tag)[5]) {
  at = std::copy(tag, tag + 4, at);
}

}  // namespace

bool WavWriter::Open(const std::string& path, int sampleRate) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    return false;
  }
  dataBytes_ = 0;
  failed_ = false;

  constexpr uint16_t kPcm = 1, kChannels = 1, kBitsPerSample = 16;
  constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  std::array<uint8_t, kHeaderBytes> header{};
  uint8_t* at = header.data();
  PutTag(at, "RIFF");
  Put32(at, 0);  // fixed up on Close
  PutTag(at, "WAVE");
  PutTag(at, "fmt ");
  Put32(at, 16);
  Put16(at, kPcm);
  Put16(at, kChannels);
  Put32(at, static_cast<uint32_t>(sampleRate));
  Put32(at, static_cast<uint32_t>(sampleRate) * kBlockAlign);
  Put16(at, kBlockAlign);
  Put16(at, kBitsPerSample);
  PutTag(at, "data");
  Put32(at, 0);  // fixed up on Close
  failed_ = std::fwrite(header.data(), 1, header.size(), file_) != header.size();
  return true;
}

void WavWriter::Write(std::span<const int16_t> samples) {
  if (file_ == nullptr) {
    return;
  }
  std::array<uint8_t, 4096> bytes;
  while (!samples.empty()) {
    const size_t room = (kMaxDataBytes - dataBytes_) / 2;
    const size_t n = std::min({samples.size(), bytes.size() / 2, room});
    if (n == 0) {
      return;
    }
    uint8_t* at = bytes.data();
    for (size_t i = 0; i < n; ++i) {
      Put16(at, static_cast<uint16_t>(samples[i]));
    }
    if (std::fwrite(bytes.data(), 2, n, file_) != n) {
      failed_ = true;
      return;
    }
    dataBytes_ += static_cast<uint32_t>(2 * n);
    samples = samples.subspan(n);
  }
}

bool WavWriter::Close() {
  if (file_ == nullptr) {
    return false;
  }
  std::array<uint8_t, 4> size;
  const auto fixUp = [&](long offset, uint32_t value) {
    uint8_t* at = size.data();
    Put32(at, value);
    return std::fseek(file_, offset, SEEK_SET) == 0 &&
           std::fwrite(size.data(), 1, size.size(), file_) == size.size();
  };
  bool ok = !failed_;
  ok = fixUp(kRiffSizeOffset, static_cast<uint32_t>(kHeaderBytes - 8) + dataBytes_) && ok;
  ok = fixUp(kDataSizeOffset, dataBytes_) && ok;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

void SpeakerWavRecorder::RenderUpTo(int64_t sample) {
  std::array<int16_t, 4096> chunk;
  while (synth_.Position() < sample) {
    const auto n = static_cast<size_t>(std::min<int64_t>(sample - synth_.Position(), chunk.size()));
    synth_.Render(std::span<int16_t>(chunk.data(), n));
    wav_.Write(std::span<const int16_t>(chunk.data(), n));
  }
}

void SpeakerWavRecorder::Change(int64_t atNs, int hz) {
  if (!wav_.IsOpen()) {
    return;
  }
  const int64_t at = NsToSamples(atNs - startNs_);
  RenderUpTo(at);
  synth_.Schedule(at, hz);
}

bool SpeakerWavRecorder::Close(int64_t endNs) {
  if (!wav_.IsOpen()) {
    return false;
  }
  RenderUpTo(NsToSamples(endNs - startNs_));
  return wav_.Close();
}

}  // namespace pc
