#include "platform/terminal/terminal_record.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/pc/cp437.h"
#include "platform/pc/options.h"
#include "platform/terminal/terminal_info.h"

namespace pc {
namespace {

// The terminal the recording is drawn for, whatever the real one is.
constexpr const char* kTerm = "xterm-256color";

TerminalCaps RecordingCaps() {
  TerminalCaps caps = DescribeTerminal(kTerm, "", std::nullopt).caps;
  caps.charset = Charset::kUtf8;
  return caps;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t from = i;
    const int32_t cp = DecodeUtf8(text, i);
    if (cp == -2) {
      i = text.size();  // cut inside a character
    }
    if (cp < 0) {
      out += "\\ufffd";
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
          out += escaped;
        } else {
          out.append(text.substr(from, i - from));
        }
    }
  }
  out += '"';
  return out;
}

std::unique_ptr<TerminalRecording> TerminalRecording::Open(const std::string& path, int64_t startNs,
                                                           int64_t unixSeconds,
                                                           std::string& error) {
  error.clear();
  auto refuse = [&](const std::string& reason) {
    error = "calculadora: grabacion de la pantalla: " + PrintablePath(path) + ": " + reason;
    return nullptr;
  };
  // Without O_NONBLOCK, opening a FIFO waits for a reader for good; with it, the open fails at
  // once while there is none, and is tried again for a moment in case one is starting.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const auto deadline = std::chrono::steady_clock::now() + kReaderWait;
  int fd = -1;
  for (;;) {
    fd = open(path.c_str(), kFlags, 0666);
    if (fd >= 0) {
      break;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != ENXIO) {
      return refuse(std::strerror(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return refuse("nadie lee de esta FIFO");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (isatty(fd) != 0) {
    close(fd);
    return refuse("es un terminal");
  }
  std::unique_ptr<TerminalRecording> recording(new TerminalRecording(fd, startNs));
  // A file that takes not even the header (a full disk) fails there, like any later write: told
  // after the run.
  recording->Append(AsciicastFrames::Header(unixSeconds));
  return recording;
}

AsciicastFrames::AsciicastFrames(int64_t startNs)
    : startNs_(startNs), lastNs_(startNs), renderer_(RecordingCaps()) {
  renderer_.SetTerminalSize(kWidth, kHeight);
}

std::string AsciicastFrames::Header(int64_t unixSeconds) {
  return "{\"version\": 2, \"width\": " + std::to_string(kWidth) +
         ", \"height\": " + std::to_string(kHeight) +
         ", \"timestamp\": " + std::to_string(unixSeconds) +
         ", \"title\": " + JsonString("Calculadora Básica") +
         ", \"env\": {\"TERM\": " + JsonString(kTerm) + "}}\n";
}

std::string AsciicastFrames::Frame(const ScreenSnapshot& screen, int64_t atNs) {
  const std::string bytes = renderer_.Render(screen);
  if (bytes.empty()) {
    return "";
  }
  lastNs_ = std::max(lastNs_, atNs);
  const int64_t ns = lastNs_ - startNs_;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%lld.%06lld", static_cast<long long>(ns / 1'000'000'000),
                static_cast<long long>(ns % 1'000'000'000 / 1000));
  return "[" + std::string(seconds) + ", \"o\", " + JsonString(bytes) + "]\n";
}

TerminalRecording::TerminalRecording(int fd, int64_t startNs) : fd_(fd), frames_(startNs) {}

TerminalRecording::~TerminalRecording() {
  Close(std::chrono::milliseconds(0));
}

void TerminalRecording::Frame(const ScreenSnapshot& screen, int64_t atNs) {
  if (fd_ < 0 || !error_.empty()) {
    return;
  }
  if (const std::string line = frames_.Frame(screen, atNs); !line.empty()) {
    Append(line);
  }
}

void TerminalRecording::Append(const std::string& line) {
  pending_.insert(pending_.end(), line.begin(), line.end());
  Flush(nullptr);
  if (pending_.size() - pendingFrom_ > kMaxPendingBytes) {
    Fail("el lector no lee la grabacion al ritmo en que se graba");
  }
}

void TerminalRecording::Fail(std::string reason) {
  if (error_.empty()) {
    error_ = std::move(reason);
  }
  pending_.clear();
  pendingFrom_ = 0;
}

void TerminalRecording::Flush(const std::chrono::steady_clock::time_point* deadline) {
  while (error_.empty() && pendingFrom_ < pending_.size()) {
    const ssize_t n = write(fd_, pending_.data() + pendingFrom_, pending_.size() - pendingFrom_);
    if (n > 0) {
      pendingFrom_ += static_cast<size_t>(n);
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
      continue;  // POLLERR (the reader gone) shows as EPIPE on the next write
    }
    Fail(std::strerror(n == 0 ? EIO : errno));
  }
  if (pendingFrom_ == pending_.size()) {
    pending_.clear();
    pendingFrom_ = 0;
  } else if (pendingFrom_ >= pending_.size() / 2) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingFrom_));
    pendingFrom_ = 0;
  }
}

std::string TerminalRecording::Close(std::chrono::milliseconds drainWait) {
  if (fd_ >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + drainWait;
    Flush(&deadline);
    if (close(fd_) != 0 && errno != EINTR) {
      Fail(std::strerror(errno));
    }
    fd_ = -1;
    pending_.clear();
    pending_.shrink_to_fit();
    pendingFrom_ = 0;
  }
  return error_.empty() ? "" : "calculadora: grabacion de la pantalla interrumpida: " + error_;
}

}  // namespace pc
