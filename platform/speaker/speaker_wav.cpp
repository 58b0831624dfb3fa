#include "platform/speaker/speaker_wav.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <thread>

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

std::string SystemError(int error) {
  return std::strerror(error);
}

bool IsFifo(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

std::string WavWriter::Open(const std::string& path, int sampleRate,
                            std::chrono::milliseconds readerWait) {
  Close(std::chrono::milliseconds(0));
  failed_ = false;
  full_ = false;
  error_.clear();
  dataBytes_ = 0;
  sizesCount_ = 0;
  written_ = 0;
  pending_.clear();
  pendingFrom_ = 0;

  // Without O_NONBLOCK, opening a FIFO waits for a reader for good; with it, the open fails
  // at once while there is none, and is tried again for a moment in case one is starting.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const auto deadline = std::chrono::steady_clock::now() + readerWait;
  for (;;) {
    fd_ = open(path.c_str(), kFlags, 0666);
    if (fd_ >= 0) {
      break;
    }
    if (errno == EINTR) {
      continue;
    }
    // ENXIO is also a device that is not there (/dev/tty without a controlling terminal).
    if (errno != ENXIO || !IsFifo(path)) {
      return SystemError(errno);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return "nadie lee de esta FIFO";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The terminal the program is about to draw on, under any of its names (/dev/tty,
  // /dev/stdout, a link): the samples would land on the screen as text.
  if (isatty(fd_)) {
    close(fd_);
    fd_ = -1;
    return "es un terminal, no un fichero";
  }
  struct stat info {};
  regular_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;
  headerEveryBytes_ = 2 * static_cast<uint64_t>(sampleRate);

  constexpr uint16_t kPcm = 1, kChannels = 1, kBitsPerSample = 16;
  constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  // A file that can seek counts no samples until Close fixes it up; a stream counts all it
  // may ever hold.
  const uint32_t dataSize = seekable_ ? 0 : kMaxDataBytes;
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
  pending_.assign(header.begin(), header.end());
  return "";
}

void WavWriter::Fail(std::string reason) {
  failed_ = true;
  if (error_.empty()) {
    error_ = std::move(reason);
  }
  pending_.clear();
  pendingFrom_ = 0;
}

uint32_t WavWriter::DataOnFile() const {
  if (written_ < kHeaderBytes) {
    return 0;
  }
  // In whole samples.
  return static_cast<uint32_t>(
      std::min<uint64_t>(dataBytes_, (written_ - kHeaderBytes) & ~uint64_t{1}));
}

bool WavWriter::WriteSizes(uint32_t data) {
  const auto put = [&](off_t offset, uint32_t value) {
    std::array<uint8_t, 4> bytes;
    uint8_t* at = bytes.data();
    Put32(at, value);
    return pwrite(fd_, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  };
  if (!put(kRiffSizeOffset, static_cast<uint32_t>(kHeaderBytes - 8) + data) ||
      !put(kDataSizeOffset, data)) {
    Fail(SystemError(errno));
    return false;
  }
  sizesCount_ = data;
  return true;
}

void WavWriter::Flush(const std::chrono::steady_clock::time_point* deadline) {
  while (!failed_ && pendingFrom_ < pending_.size()) {
    const ssize_t n = write(fd_, pending_.data() + pendingFrom_, pending_.size() - pendingFrom_);
    if (n > 0) {
      pendingFrom_ += static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (deadline == nullptr) {
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLOUT, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count()) + 1) == 0) {
        Fail("el lector no ha leido el final a tiempo");
      }
      // POLLERR (the reader gone) shows as EPIPE on the next write.
      continue;
    }
    Fail(n == 0 ? SystemError(EIO) : SystemError(errno));
  }
  if (pendingFrom_ == pending_.size()) {
    pending_.clear();
    pendingFrom_ = 0;
  } else if (pendingFrom_ >= pending_.size() / 2) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingFrom_));
    pendingFrom_ = 0;
  }
}

void WavWriter::Write(std::span<const int16_t> samples) {
  if (fd_ < 0 || failed_ || full_) {
    return;
  }
  const size_t room = (kMaxDataBytes - dataBytes_) / 2;
  if (samples.size() > room) {
    samples = samples.first(room);
    full_ = true;
    error_ = "llega a los 4 GB, lo mas que cabe en un WAV";
  }
  const size_t at = pending_.size();
  pending_.resize(at + 2 * samples.size());
  if constexpr (std::endian::native == std::endian::little) {
    if (!samples.empty()) {
      std::memcpy(pending_.data() + at, samples.data(), 2 * samples.size());
    }
  } else {
    uint8_t* out = pending_.data() + at;
    for (int16_t sample : samples) {
      Put16(out, static_cast<uint16_t>(sample));
    }
  }
  dataBytes_ += static_cast<uint32_t>(2 * samples.size());
  Flush(nullptr);
  if (pending_.size() - pendingFrom_ > kMaxPendingBytes) {
    Fail("el lector no lee la grabacion al ritmo en que se graba");
  }
  // A run that is killed leaves a header that counts what the file holds, but for the last
  // second at most.
  if (seekable_ && !failed_ && DataOnFile() - sizesCount_ >= headerEveryBytes_) {
    WriteSizes(DataOnFile());
  }
}

void WavWriter::Close(std::chrono::milliseconds drainWait) {
  if (fd_ < 0) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + drainWait;
  Flush(&deadline);
  if (seekable_ && written_ >= kHeaderBytes) {
    const uint32_t data = DataOnFile();
    // Half a sample left by a write cut short.
    if (WriteSizes(data) && regular_ && written_ > kHeaderBytes + data &&
        ftruncate(fd_, static_cast<off_t>(kHeaderBytes + data)) != 0) {
      Fail(SystemError(errno));
    }
  }
  if (close(fd_) != 0 && errno != EINTR) {
    Fail(SystemError(errno));
  }
  fd_ = -1;
  pending_.clear();
  pending_.shrink_to_fit();
  pendingFrom_ = 0;
}

void SpeakerWavRecorder::RenderUpTo(int64_t sample) {
  std::array<int16_t, 4096> chunk;
  while (synth_.Position() < sample) {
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

void SpeakerWavRecorder::Close(int64_t endNs, std::chrono::milliseconds drainWait) {
  if (!wav_.IsOpen()) {
    return;
  }
  if (wav_.Error().empty()) {
    RenderUpTo(NsToSamples(endNs - startNs_));
  }
  wav_.Close(drainWait);
}

}  // namespace pc
