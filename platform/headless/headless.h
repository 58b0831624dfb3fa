// The headless machine: the same PC on a virtual clock, for tests.
//
// Waits advance virtual time at once; keys and mouse events are scripted in advance or at
// given virtual times; every cell, the cursor, the window, the speaker's log and the vectors
// can be read. A routine that waits for input the script does not hold stops at once with
// Outcome::WaitingForInput, so a test never hangs, and EndProgram ends only the routine.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/host.h"
#include "platform/pc/machine.h"

namespace pc {

class HeadlessMachine : public Host {
 public:
  // Boots a fresh machine with these options on this host.
  explicit HeadlessMachine(const Options& options = {});
  ~HeadlessMachine() override;
  HeadlessMachine(const HeadlessMachine&) = delete;
  HeadlessMachine& operator=(const HeadlessMachine&) = delete;

  // Host.
  int64_t NowNs() override { return nowNs_; }
  LocalDateTime LocalNow() override;
  void Wait(int64_t deadlineNs, bool wakeOnInput) override;

  // The wall clock at virtual time 0 (default 2026-03-02 10:00:00.00, a Monday).
  void SetWallClock(const LocalDateTime& atStart);

  // Script: keys typed now or at a virtual time (ms from the machine's start). Text is UTF-8,
  // each character becomes the key that types it; "\r" is Enter, "\x1b" is Esc.
  void Type(std::string_view text);
  void TypeAt(int64_t atMs, std::string_view text);
  void Press(Key key);
  void PressAt(int64_t atMs, Key key);
  // The pointer moves to a screen cell (column, row from 1) with these buttons held.
  void Mouse(int column, int row, int buttons);
  void MouseAt(int64_t atMs, int column, int row, int buttons);
  bool ScriptEmpty() const { return events_.empty(); }
  // Virtual time after which a run is stopped as runaway (default one virtual day).
  void SetTimeLimitMs(int64_t ms) { limitNs_ = ms * 1'000'000; }

  enum class Outcome { Returned, Ended, WaitingForInput, Stopped };
  struct Result {
    Outcome outcome = Outcome::Returned;
    int exitCode = -1;
  };
  // Runs a routine of the program until it returns, ends the program, or waits for input the
  // script does not hold.
  Result Run(const std::function<void()>& routine);

  // Screen, in screen coordinates from 1.
  uint8_t CharAt(int column, int row) const;
  uint8_t AttrAt(int column, int row) const;
  std::string Text(int column, int row, int length) const;  // UTF-8
  std::string Row(int row) const;                           // 80 cells, UTF-8
  std::string Screen() const;      // the 25 rows, trailing blanks dropped, one per line
  std::string Attributes() const;  // 25 lines, two hex digits per cell
  int CursorX() const { return M().cursorColumn + 1; }  // screen column from 1
  int CursorY() const { return M().cursorRow + 1; }
  bool CursorVisible() const;
  const std::vector<SpeakerEvent>& SpeakerLog() const { return M().speakerLog; }
  int64_t ElapsedMs() const { return nowNs_ / 1'000'000; }
  // The machine's sleeps so far (on a real host, each one a wake-up), and the deadline the
  // last one was given (kForever: until input).
  int64_t Waits() const { return waits_; }
  int64_t LastWaitDeadlineNs() const { return lastDeadlineNs_; }

 private:
  struct Event {
    int64_t atNs;
    bool isMouse;
    Key key;
    int x, y, buttons;
  };
  void Add(Event e);

  int64_t nowNs_ = 0;
  int64_t waits_ = 0;
  int64_t lastDeadlineNs_ = 0;
  int64_t limitNs_ = 86'400'000'000'000;
  LocalDateTime start_;
  std::vector<Event> events_;  // in time order
};

// Thrown by the headless host when the routine waits for input the script does not hold.
struct ScriptExhausted {};

}  // namespace pc
