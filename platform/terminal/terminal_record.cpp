/*
 * Turns screen snapshots into asciicast lines and appends them to a file. Open appends the header;
 * then Frame passes a snapshot to AsciicastFrames, whose renderer gives the bytes that differ from
 * the frame before, and JsonString quotes them. As a frame is a difference, lines must reach the
 * file in the order drawn, with none left out between them. Once the file reports an error, later
 * snapshots are dropped and Close returns the error.
 */
#include "platform/terminal/terminal_record.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

#include "platform/pc/cp437.h"
#include "platform/pc/options.h"
#include "platform/terminal/terminal_info.h"

namespace pc {
namespace {

// The terminal the recording is drawn for, whatever the real one is.
constexpr const char* kTerm = "xterm-256color";

TerminalCaps RecordingCaps() {
  TerminalCaps caps = DescribeTerminal(kTerm, "", std::nullopt).caps;
  // Forced after the lookup, because JsonString reads the renderer's bytes as UTF-8.
  caps.charset = Charset::kUtf8;
  return caps;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t from = i;
    // DecodeUtf8 moves i past what it read, so the bytes between from and i are the character's
    // own, copied as they stand when no escape is needed.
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
  // The constructor is private, out of std::make_unique's reach.
  std::unique_ptr<TerminalRecording> recording(new TerminalRecording(startNs));
  if (const std::string reason =
          recording->file_.Open(path, RecordingFile::kReaderWait, "es un terminal");
      !reason.empty()) {
    return refuse(reason);
  }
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
  // A time before the last frame's is raised to it, so the stamps never go back.
  lastNs_ = std::max(lastNs_, atNs);
  const int64_t ns = lastNs_ - startNs_;
  char seconds[32];
  // Microseconds, cut and not rounded: 1,000,050,999 ns gives 1.000050.
  std::snprintf(seconds, sizeof seconds, "%lld.%06lld", static_cast<long long>(ns / 1'000'000'000),
                static_cast<long long>(ns % 1'000'000'000 / 1000));
  return "[" + std::string(seconds) + ", \"o\", " + JsonString(bytes) + "]\n";
}

// With a deadline of now a slow reader gets no more time, and the error line is lost: a caller
// that wants either calls Close first.
TerminalRecording::~TerminalRecording() {
  Close(std::chrono::steady_clock::now());
}

void TerminalRecording::Frame(const ScreenSnapshot& screen, int64_t atNs) {
  if (!file_.IsOpen() || !file_.Error().empty()) {
    return;
  }
  if (const std::string line = frames_.Frame(screen, atNs); !line.empty()) {
    Append(line);
  }
}

void TerminalRecording::Append(const std::string& line) {
  file_.Append(std::as_bytes(std::span(line)));
}

std::string TerminalRecording::Close(RecordingFile::Deadline drainUntil) {
  // Closed before Error is read, so that a failure while the rest is written out is reported too.
  file_.Close(drainUntil);
  return file_.Error().empty()
             ? ""
             : "calculadora: grabacion de la pantalla interrumpida: " + file_.Error();
}

}  // namespace pc
