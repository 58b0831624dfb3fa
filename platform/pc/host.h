// The seam between the emulated PC and the world outside it.
//
// The machine (machine.h) keeps every piece of PC state; a Host gives it time, input and a place
// to show the screen. Each host lives in a folder of its own beside pc/: the real terminal
// (terminal/), the headless machine of the tests (headless/), which runs on a virtual clock.
#pragma once

#include <cstdint>
#include <limits>

namespace pc {

inline constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

// Local calendar date and time of day, as DOS functions 2Ah and 2Ch report them.
struct LocalDateTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int dayOfWeek = 2;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Monotonic machine time in nanoseconds.
  virtual int64_t NowNs() = 0;

  // The wall clock, for DOS date and time.
  virtual LocalDateTime LocalNow() = 0;

  // Sleeps until deadlineNs (absolute, on the NowNs clock; kForever for no limit) or, when
  // wakeOnInput is set, until input arrives. Input found is handed to the machine (keys into
  // the BIOS buffer, at most one mouse event into the driver) before returning. The screen is
  // brought up to date first.
  virtual void Wait(int64_t deadlineNs, bool wakeOnInput) = 0;

  // Brings the terminal up to date with video memory, cursor and mouse pointer.
  virtual void Present() {}

  // The speaker changed at machine time atNs: hz > 0 is a tone, 0 is off.
  virtual void SpeakerChanged(int64_t atNs, int hz) {
    (void)atNs;
    (void)hz;
  }
};

}  // namespace pc
