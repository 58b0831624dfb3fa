// The screen recorded as an asciicast v2 file, the format terminal players read: a JSON header
// line, then one [seconds, "o", text] line for each frame.
//
// The frames are what the renderer draws for an 80 x 25 xterm-256color terminal in UTF-8,
// whatever the real terminal is, from a renderer of the recording's own. Each frame is handed to
// the file as it is drawn, so that a run that ends in any way leaves every frame before it. The
// file is a RecordingFile, as the speaker's recording's: it never blocks the machine (a FIFO's
// reader that is slow gets its frames later, from memory) and a write that fails ends the
// recording, not the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/recording_file.h"
#include "platform/terminal/terminal_renderer.h"

namespace pc {

// The lines of an asciicast v2 recording of the screen, as text, for a host that keeps them
// wherever it likes (this file's TerminalRecording writes them to a file).
class AsciicastFrames {
 public:
  static constexpr int kWidth = kScreenColumns;
  static constexpr int kHeight = kScreenRows;

  // startNs (machine time) is second 0.
  explicit AsciicastFrames(int64_t startNs);

  // The header line, with unixSeconds as the recording's timestamp.
  static std::string Header(int64_t unixSeconds);

  // The line for the screen at machine time atNs (never before the last frame's), or nothing
  // when it looks as the last frame left it.
  std::string Frame(const ScreenSnapshot& screen, int64_t atNs);

 private:
  int64_t startNs_;
  int64_t lastNs_;
  TerminalRenderer renderer_;
};

class TerminalRecording {
 public:
  // Creates or truncates path and writes the header, with unixSeconds as its timestamp; startNs
  // (machine time) is second 0. A terminal is refused: the recording would be drawn over the
  // program. Null when it cannot be had, with error holding the line to print,
  // "calculadora: grabacion de la pantalla: <file>: <reason>".
  static std::unique_ptr<TerminalRecording> Open(const std::string& path, int64_t startNs,
                                                 int64_t unixSeconds, std::string& error);

  TerminalRecording(const TerminalRecording&) = delete;
  TerminalRecording& operator=(const TerminalRecording&) = delete;
  ~TerminalRecording();

  // The screen at machine time atNs: a frame when it looks other than the last one.
  void Frame(const ScreenSnapshot& screen, int64_t atNs);

  // Gives a stream's reader until drainUntil to take the rest and closes the file. Empty, or the
  // line to print once the terminal is back: "calculadora: grabacion de la pantalla
  // interrumpida: <reason>".
  std::string Close(RecordingFile::Deadline drainUntil = std::chrono::steady_clock::now() +
                                                         RecordingFile::kDrainWait);

 private:
  explicit TerminalRecording(int64_t startNs) : frames_(startNs) {}
  void Append(const std::string& line);

  RecordingFile file_;
  AsciicastFrames frames_;
};

// Text as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace pc
