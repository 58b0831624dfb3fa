// The file a recording is written to as it goes: the speaker's (speaker/speaker_wav) and the
// screen's (terminal/terminal_record).
//
// The file may be anything a path names but a terminal: a regular file, a FIFO or a pipe to a
// player, a device. Nothing here ever blocks the machine: the file is opened and written without
// blocking, and what a reader that is slow does not take yet waits in memory for later. A write
// that fails (a full disk, a reader gone) ends the recording, never the program; the first
// reason is kept for the program to tell afterwards. (A reader gone fails a write with EPIPE
// only in a process that ignores SIGPIPE, as the program does; otherwise the signal ends it.)
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Whether the two paths name one file (the same device and inode, through any links), one that
// two recordings would write over each other: anything but a device such as /dev/null. False
// when either names nothing.
bool SameRecordingFile(const std::string& first, const std::string& second);

class RecordingFile {
 public:
  // How long Open waits for a FIFO's reader to come, and Close for a stream's reader to take
  // what it has not yet read (unless the program's end gives it a deadline of its own).
  static constexpr std::chrono::milliseconds kReaderWait{200};
  static constexpr std::chrono::milliseconds kDrainWait{1000};
  using Deadline = std::chrono::steady_clock::time_point;
  // Bytes kept for a reader that does not keep up, at most: past it the recording ends.
  static constexpr size_t kMaxPendingBytes = 16u << 20;

  RecordingFile() = default;
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;
  ~RecordingFile() { Close(std::chrono::milliseconds(0)); }

  // Creates or truncates path, after closing the file open before. Empty on success, else why
  // not: the system's words, "nadie lee de esta FIFO" for a FIFO that has had no reader for
  // readerWait, or terminalReason for a terminal. A terminal is refused because it is the one
  // the program draws on, under any of its names (/dev/tty, /dev/stdout, a link): the recording
  // would land on the screen as text.
  std::string Open(const std::string& path, std::chrono::milliseconds readerWait,
                   std::string_view terminalReason);

  // Adds bytes to what the file is to take, and hands it what it takes now. Nothing after a
  // failure; more than kMaxPendingBytes left waiting ends the recording.
  void Append(std::span<const std::byte> bytes);
  // Adds bytes that go to the file with the next Append, or at Close.
  void Queue(std::span<const std::byte> bytes);
  // Adds count zero bytes (a recording's silence), at no cost in memory: a regular file is
  // extended over them without a write; a stream is handed them, in pieces, as it takes them.
  // They count for no reader's lag (kMaxPendingBytes).
  void AppendZeros(uint64_t count);
  // Writes bytes at offset from the file's start, beside the queue, in a file that can seek.
  // Also after a failure, so that a file cut short can still say what it holds. False (and
  // failed, if not yet) when the file does not take them.
  bool Rewrite(off_t offset, std::span<const std::byte> bytes);
  // Cuts a regular file to size; any other file is left as it is.
  void Truncate(uint64_t size);
  // Gives a stream's reader up to wait (or until deadline) to take what it has not yet read.
  void Drain(std::chrono::milliseconds wait) { Drain(std::chrono::steady_clock::now() + wait); }
  void Drain(Deadline deadline);
  // Drains as Drain does and closes the file. What went wrong stays in Error.
  void Close(std::chrono::milliseconds drainWait) {
    Close(std::chrono::steady_clock::now() + drainWait);
  }
  void Close(Deadline drainUntil);

  bool IsOpen() const { return fd_ >= 0; }
  bool Seekable() const { return seekable_; }
  // Of what Append and Queue were given, the bytes the file has taken.
  uint64_t Written() const { return written_; }
  // Why the writing stopped before its end (the first reason); empty while all went well.
  const std::string& Error() const { return error_; }

 private:
  // Hands the reader what it takes without waiting, or, with a deadline, until then.
  void Flush(const std::chrono::steady_clock::time_point* deadline);
  void Fail(std::string reason);

  int fd_ = -1;
  bool seekable_ = false;
  bool regular_ = false;
  std::string error_;
  uint64_t written_ = 0;
  std::vector<std::byte> pending_;  // bytes for the file from pendingFrom_ on
  size_t pendingFrom_ = 0;
  // Zeros owed to a stream, in order: count of them before the byte at pending_[at].
  struct Zeros {
    size_t at;
    uint64_t count;
  };
  std::deque<Zeros> zeros_;
};

}  // namespace pc
