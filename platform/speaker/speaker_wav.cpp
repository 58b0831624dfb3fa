#include "platform/speaker/speaker_wav.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace pc {
namespace {

// RIFF header of a PCM file: everything up to the first sample.
constexpr size_t kHeaderBytes = 44;
constexpr off_t kRiffSizeOffset = 4;
constexpr off_t kDataSizeOffset = 40;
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

std::string WavWriter::Open(const std::string& path, int sampleRate,
                            std::chrono::milliseconds readerWait) {
  Close(std::chrono::steady_clock::now());
  full_ = false;
  dataBytes_ = 0;
  sizesCount_ = 0;
  if (std::string reason = file_.Open(path, readerWait, "es un terminal, no un fichero");
      !reason.empty()) {
    return reason;
  }
  headerEveryBytes_ = 2 * static_cast<uint64_t>(sampleRate);

  constexpr uint16_t kPcm = 1, kChannels = 1, kBitsPerSample = 16;
  constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  // A file that can seek counts no samples until Close fixes it up; a stream counts all it
  // may ever hold.
  const uint32_t dataSize = file_.Seekable() ? 0 : kMaxDataBytes;
  std::array<uint8_t, kHeaderBytes> header{};
  uint8_t* at = header.data();
  PutTag(at, "RIFF");
  Put32(at, static_cast<uint32_t>(kHeaderBytes - 8) + dataSize);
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
  Put32(at, dataSize);
  file_.Queue(std::as_bytes(std::span(header)));
  return "";
}

const std::string& WavWriter::Error() const {
  // Write stops at the limit only while nothing has failed: it is then the first reason.
  static const std::string kFull = "llega a los 4 GB, lo mas que cabe en un WAV";
  return full_ ? kFull : file_.Error();
}

uint32_t WavWriter::DataOnFile() const {
  if (file_.Written() < kHeaderBytes) {
    return 0;
  }
  // In whole samples.
  return static_cast<uint32_t>(
      std::min<uint64_t>(dataBytes_, (file_.Written() - kHeaderBytes) & ~uint64_t{1}));
}

bool WavWriter::WriteSizes(uint32_t data) {
  const auto put = [&](off_t offset, uint32_t value) {
    std::array<uint8_t, 4> bytes;
    uint8_t* at = bytes.data();
    Put32(at, value);
    return file_.Rewrite(offset, std::as_bytes(std::span(bytes)));
  };
  if (!put(kRiffSizeOffset, static_cast<uint32_t>(kHeaderBytes - 8) + data) ||
      !put(kDataSizeOffset, data)) {
    return false;
  }
  sizesCount_ = data;
  return true;
}

uint64_t WavWriter::Room(uint64_t count) {
  const uint64_t room = (kMaxDataBytes - dataBytes_) / 2;
  if (count > room) {
    count = room;
    full_ = true;
  }
  dataBytes_ += static_cast<uint32_t>(2 * count);
  return count;
}

void WavWriter::KeepSizesUp() {
  // A run that is killed leaves a header that counts what the file holds, but for the last
  // second at most.
  if (file_.Seekable() && file_.Error().empty() &&
      DataOnFile() - sizesCount_ >= headerEveryBytes_) {
    WriteSizes(DataOnFile());
  }
}

void WavWriter::WriteSilence(uint64_t count) {
  if (!file_.IsOpen() || !file_.Error().empty() || full_) {
    return;
  }
  file_.AppendZeros(2 * Room(count));
  KeepSizesUp();
}

void WavWriter::Write(std::span<const int16_t> samples) {
  if (!file_.IsOpen() || !file_.Error().empty() || full_) {
    return;
  }
  samples = samples.first(static_cast<size_t>(Room(samples.size())));
  if constexpr (std::endian::native == std::endian::little) {
    file_.Append(std::as_bytes(samples));
  } else {
    std::vector<uint8_t> bytes(2 * samples.size());
    uint8_t* out = bytes.data();
    for (int16_t sample : samples) {
      Put16(out, static_cast<uint16_t>(sample));
    }
    file_.Append(std::as_bytes(std::span(bytes)));
  }
  KeepSizesUp();
}

void WavWriter::Close(RecordingFile::Deadline drainUntil) {
  if (!file_.IsOpen()) {
    return;
  }
  file_.Drain(drainUntil);
  if (file_.Seekable() && file_.Written() >= kHeaderBytes) {
    const uint32_t data = DataOnFile();
    // Half a sample left by a write cut short.
    if (WriteSizes(data) && file_.Written() > kHeaderBytes + data) {
      file_.Truncate(kHeaderBytes + data);
    }
  }
  file_.Close(std::chrono::milliseconds(0));
}

void SpeakerWavRecorder::RenderUpTo(int64_t sample) {
  std::array<int16_t, 4096> chunk;
  while (synth_.Position() < sample) {
    // Silence until then: only counted, never rendered, so that an hour of it costs nothing.
    if (synth_.Quiet()) {
      const int64_t silent = sample - synth_.Position();
      synth_.Skip(silent);
      wav_.WriteSilence(static_cast<uint64_t>(silent));
      return;
    }
    const auto n = static_cast<size_t>(std::min<int64_t>(sample - synth_.Position(), chunk.size()));
    synth_.Render(std::span<int16_t>(chunk.data(), n));
    wav_.Write(std::span<const int16_t>(chunk.data(), n));
    if (!wav_.Error().empty()) {
      return;
    }
  }
}

void SpeakerWavRecorder::Change(int64_t atNs, int hz) {
  if (!wav_.IsOpen() || !wav_.Error().empty()) {
    return;
  }
  const int64_t at = NsToSamples(atNs - startNs_);
  RenderUpTo(at);
  synth_.Schedule(at, hz);
}

void SpeakerWavRecorder::Close(int64_t endNs, RecordingFile::Deadline drainUntil) {
  if (!wav_.IsOpen()) {
    return;
  }
  if (wav_.Error().empty()) {
    RenderUpTo(NsToSamples(endNs - startNs_));
  }
  wav_.Close(drainUntil);
}

}  // namespace pc
