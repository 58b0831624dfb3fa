// A sound server of the test's own: PulseAudio with a null sink, in a scratch folder, reached
// through its socket's address (PULSE_SERVER), never the user's. It can be killed and started
// again on the same address, as a desktop's server is when it crashes or is restarted; and what
// its sink plays can be listened to, as it plays.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pc {

class PulseServer {
 public:
  // Whether pulseaudio and its tools (pactl, parec) are installed.
  static bool Available();

  // Starts it; Address() is empty when it did not come up.
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:<socket>", for PULSE_SERVER; empty while it is not running.
  const std::string& Address() const { return address_; }

  // Gone at once, as a crash leaves it: its clients are cut off.
  void Kill();
  // Stopped (SIGSTOP), as a server that hangs is: its clients wait for it. And continued.
  void Hold();
  void Release();
  // Up again on the same address; false when it did not come up.
  bool Start();

  // Streams playing to it now (pactl list sink-inputs).
  int SinkInputs();

 private:
  std::string dir_;
  std::string socket_;
  std::string address_;
  pid_t pid_ = -1;
};

// What the server's sink plays, recorded from its monitor as it comes, each block with the
// time it arrived at.
class SinkListener {
 public:
  explicit SinkListener(const std::string& address);
  ~SinkListener();
  SinkListener(const SinkListener&) = delete;
  SinkListener& operator=(const SinkListener&) = delete;

  bool started() const { return pid_ > 0; }

  // When the latest block that sounded (any sample beyond the noise) arrived; nothing yet:
  // time_point's minimum.
  std::chrono::steady_clock::time_point LastSound();
  // When the latest block of any kind arrived.
  std::chrono::steady_clock::time_point LastBlock();

 private:
  void Run(int fd);

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point lastSound_{};
  std::chrono::steady_clock::time_point lastBlock_{};
  std::thread reader_;
};

}  // namespace pc
