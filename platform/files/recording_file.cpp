/*
 * Writes a growing recording to a descriptor that never blocks, keeping in memory what the other
 * end does not take yet. Open sets the descriptor and learns whether the file is regular and can
 * seek; Append, Queue and AppendZeros then add to one ordered backlog, bytes in pending_ and runs
 * of zeros in zeros_. Flush is where that backlog reaches the file, without waiting from the
 * appending calls and up to a deadline from Drain and Close. Fail records the first error and
 * empties the backlog, which stops further appending until the next Open.
 */
#include "platform/files/recording_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

namespace pc {
namespace {

std::string SystemError(int error) {
  return std::strerror(error);
}

bool IsFifo(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

bool SameRecordingFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino && !S_ISCHR(a.st_mode) && !S_ISBLK(a.st_mode);
}

std::string RecordingFile::Open(const std::string& path, std::chrono::milliseconds readerWait,
                                std::string_view terminalReason) {
  // Comes before error_ is cleared, because closing the old file may itself set an error that the
  // new recording must not inherit.
  Close(std::chrono::milliseconds(0));
  error_.clear();
  written_ = 0;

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
    // ENXIO is also a device that is not there (/dev/tty without a controlling terminal) and
    // a socket: no reader will come.
    if (errno != ENXIO || !IsFifo(path)) {
      return SystemError(errno);
    }
    // Tested after an attempt, so a readerWait of zero still tries the open once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return "nadie lee de esta FIFO";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (isatty(fd_)) {
    close(fd_);
    fd_ = -1;
    return std::string(terminalReason);
  }
  struct stat info {};
  regular_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  seekable_ = lseek(fd_, 0, SEEK_CUR) >= 0;
  return "";
}

void RecordingFile::Queue(std::span<const std::byte> bytes) {
  if (fd_ < 0 || !error_.empty()) {
    return;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

void RecordingFile::Append(std::span<const std::byte> bytes) {
  Queue(bytes);
  Flush(nullptr);
  // Measured after the flush, so only bytes the reader has refused count; exactly kMaxPendingBytes
  // waiting is still accepted.
  if (pending_.size() - pendingFrom_ > kMaxPendingBytes) {
    Fail("el lector no lee la grabacion al ritmo en que se graba");
  }
}

void RecordingFile::AppendZeros(uint64_t count) {
  if (fd_ < 0 || !error_.empty() || count == 0) {
    return;
  }
  if (regular_) {
    Flush(nullptr);  // a regular file takes everything at once
    // Computed after the flush, which raises written_. With 44 bytes written and a count of 1000,
    // the file grows to 1044 and lseek moves there; without the seek the next write would land at
    // 44, inside the zeros.
    const auto end = static_cast<off_t>(written_ + count);
    if (!error_.empty()) {
      return;
    }
    if (ftruncate(fd_, end) != 0 || lseek(fd_, end, SEEK_SET) != end) {
      Fail(SystemError(errno));
      return;
    }
    written_ += count;
    return;
  }
  // Zeros with no byte queued since the last run extend that run instead of adding an entry.
  if (!zeros_.empty() && zeros_.back().at == pending_.size()) {
    zeros_.back().count += count;
  } else {
    zeros_.push_back({pending_.size(), count});
  }
  Flush(nullptr);
}

bool RecordingFile::Rewrite(off_t offset, std::span<const std::byte> bytes) {
  if (fd_ < 0) {
    return false;
  }
  // pwrite leaves the file position alone, so later appends continue where they were. A short
  // write sets no errno, hence EIO.
  const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), offset);
  if (n != static_cast<ssize_t>(bytes.size())) {
    Fail(SystemError(n < 0 ? errno : EIO));
    return false;
  }
  return true;
}

void RecordingFile::Truncate(uint64_t size) {
  if (fd_ >= 0 && regular_ && ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    Fail(SystemError(errno));
  }
}

void RecordingFile::Fail(std::string reason) {
  // The descriptor stays open here; Close still has to release it.
  if (error_.empty()) {
    error_ = std::move(reason);
  }
  pending_.clear();
  pendingFrom_ = 0;
  zeros_.clear();
}

void RecordingFile::Flush(const std::chrono::steady_clock::time_point* deadline) {
  static const std::array<std::byte, 65536> kZeros{};
  // With 10 bytes pending and 100000 zeros at index 4, the writes offered are 4 bytes, 65536
  // zeros, 34464 zeros, then 6 bytes. A partial write just resumes from the updated counts.
  while (error_.empty() && (pendingFrom_ < pending_.size() || !zeros_.empty())) {
    // Zeros due before the next byte, a piece at a time; else the bytes up to the next zeros.
    const bool zeros = !zeros_.empty() && zeros_.front().at == pendingFrom_;
    const size_t end = zeros_.empty() ? pending_.size() : zeros_.front().at;
    const ssize_t n =
        zeros ? write(fd_, kZeros.data(), std::min<uint64_t>(zeros_.front().count, kZeros.size()))
              : write(fd_, pending_.data() + pendingFrom_, end - pendingFrom_);
    if (n > 0) {
      if (zeros) {
        if ((zeros_.front().count -= static_cast<uint64_t>(n)) == 0) {
          zeros_.pop_front();
        }
      } else {
        pendingFrom_ += static_cast<size_t>(n);
      }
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
      // The cast drops fractions: 4.7 ms left becomes 4, and the added 1 keeps poll from timing
      // out before the deadline.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count()) + 1) == 0) {
        Fail("el lector no ha leido el final a tiempo");
      }
      // POLLERR (the reader gone) shows as EPIPE on the next write.
      continue;
    }
    Fail(SystemError(n == 0 ? EIO : errno));
  }
  // Erasing only once half is consumed keeps the moves no larger than what was written. The
  // indexes in zeros_ shift too: 60 of 100 gone turns an at of 80 into 20.
  if (pendingFrom_ == pending_.size() || pendingFrom_ >= pending_.size() / 2) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingFrom_));
    for (Zeros& z : zeros_) {
      z.at -= pendingFrom_;
    }
    pendingFrom_ = 0;
  }
}

void RecordingFile::Drain(Deadline deadline) {
  if (fd_ < 0) {
    return;
  }
  Flush(&deadline);
}

void RecordingFile::Close(Deadline drainUntil) {
  if (fd_ < 0) {
    return;
  }
  Drain(drainUntil);
  // An interrupted close is not retried, since Linux has already released the descriptor and its
  // number may be reused.
  if (close(fd_) != 0 && errno != EINTR) {
    Fail(SystemError(errno));
  }
  fd_ = -1;
  pending_.clear();
  pending_.shrink_to_fit();
  pendingFrom_ = 0;
  zeros_.clear();
}

}  // namespace pc
