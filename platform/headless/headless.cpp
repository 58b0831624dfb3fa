/*
 * Runs program routines against a clock that moves when Wait is called. Scripted keys and mouse
 * events sit in events_ by time; Wait advances nowNs_, then pushes what is due into the machine's
 * input. When nothing can end a wait, or the time limit is passed, Wait throws through the routine
 * and Run turns the exception into an outcome. The screen readers look at the machine reached
 * through M(), so they show whatever the routine left there.
 */
#include "platform/headless/headless.h"

#include <algorithm>
#include <cstdio>

#include "platform/pc/bios.h"
#include "platform/pc/cp437.h"
#include "platform/pc/key_script.h"
#include "platform/pc/keyboard.h"

namespace pc {
namespace {

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: -1 falls in era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since March 1. For 2026-03-02 this is 1, with era 5 and yoe 26, so doe is 9497 and the
  // result 20514.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // count as a new year. For 20514, doe is 9497 and yoe (9497 - 6) / 365 = 26.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

HeadlessMachine::HeadlessMachine(const Options& options) {
  start_.year = 2026;
  start_.month = 3;
  start_.day = 2;
  start_.dayOfWeek = 1;
  start_.hour = 10;
  Boot(options, *this);
}

HeadlessMachine::~HeadlessMachine() {
  // Leaves the host pointer alone if it has since been set to another host.
  if (M().host == this) {
    M().host = nullptr;
  }
}

void HeadlessMachine::SetWallClock(const LocalDateTime& atStart) {
  start_ = atStart;
}

LocalDateTime HeadlessMachine::LocalNow() {
  const int64_t startCs =
      ((static_cast<int64_t>(start_.hour) * 60 + start_.minute) * 60 + start_.second) * 100 +
      start_.hundredths;
  // Works in hundredths of a second. From the default 10:00, 14 virtual hours give 3,600,000 +
  // 5,040,000 = 8,640,000: one day over and midnight.
  const int64_t cs = startCs + nowNs_ / 10'000'000;
  const int64_t days = cs / 8'640'000;
  const int64_t dayCs = cs % 8'640'000;
  LocalDateTime t;
  const int64_t z = DaysFromCivil(start_.year, start_.month, start_.day) + days;
  CivilFromDays(z, t.year, t.month, t.day);
  t.dayOfWeek = static_cast<int>(((z % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.hour = static_cast<int>(dayCs / 360'000);
  t.minute = static_cast<int>(dayCs / 6'000 % 60);
  t.second = static_cast<int>(dayCs / 100 % 60);
  t.hundredths = static_cast<int>(dayCs % 100);
  return t;
}

void HeadlessMachine::Add(Event e) {
  // Stable: events at the same time keep the order in which they were scripted.
  auto at = std::upper_bound(events_.begin(), events_.end(), e.atNs,
                             [](int64_t t, const Event& x) { return t < x.atNs; });
  events_.insert(at, e);
}

void HeadlessMachine::Type(std::string_view text) {
  TypeAt(nowNs_ / 1'000'000, text);
}

void HeadlessMachine::TypeAt(int64_t atMs, std::string_view text) {
  for (char ch : Utf8ToCp437(text)) {
    PressAt(atMs, KeyForChar(static_cast<uint8_t>(ch)));
  }
}

void HeadlessMachine::Press(Key key) {
  PressAt(nowNs_ / 1'000'000, key);
}

void HeadlessMachine::PressAt(int64_t atMs, Key key) {
  // A time already past becomes now, so an event is never scripted behind the clock.
  Add(Event{std::max(atMs * 1'000'000, nowNs_), false, key, 0, 0, 0});
}

void HeadlessMachine::Mouse(int column, int row, int buttons) {
  MouseAt(nowNs_ / 1'000'000, column, row, buttons);
}

void HeadlessMachine::MouseAt(int64_t atMs, int column, int row, int buttons) {
  Add(Event{std::max(atMs * 1'000'000, nowNs_), true, Key{}, 8 * (column - 1), 8 * (row - 1),
            buttons});
}

void HeadlessMachine::Wait(int64_t deadlineNs, bool wakeOnInput) {
  // Counted before the throws below, so a wait that stops the routine is included.
  ++waits_;
  lastDeadlineNs_ = deadlineNs;
  const bool due = !events_.empty() && events_.front().atNs <= deadlineNs;
  // A key script still to be typed is input to come, at the deadline.
  if (wakeOnInput && events_.empty() && !KeyScriptActive()) {
    throw ScriptExhausted{};
  }
  // With no event due and no finite deadline, there is no time to move the clock to.
  if (!due && deadlineNs == kForever) {
    throw ScriptExhausted{};
  }
  if (due) {
    if (wakeOnInput) {
      // Stops at the first event: with keys at 5 and 20 ms and a deadline of 50, the clock goes to
      // 5 and the second key stays scripted. The max keeps the clock from going back for an event
      // left over from an earlier wait.
      nowNs_ = std::max(nowNs_, events_.front().atNs);
    } else {
      // Input does not cut this wait short: in the same case the clock goes to 50 and both keys
      // are delivered.
      nowNs_ = std::max(nowNs_, deadlineNs);
    }
    // Everything due now, in order; a mouse event ends the delivery so that each state of the
    // buttons is seen by a poll.
    while (!events_.empty() && events_.front().atNs <= nowNs_) {
      const Event e = events_.front();
      events_.erase(events_.begin());
      if (e.isMouse) {
        PushMouse(e.x, e.y, e.buttons);
        break;
      }
      PushKey(e.key);
    }
  } else {
    nowNs_ = std::max(nowNs_, deadlineNs);
  }
  // Reaching the limit exactly is allowed. Run reports passing it as WaitingForInput too.
  if (nowNs_ > limitNs_) {
    throw ScriptExhausted{};
  }
}

HeadlessMachine::Result HeadlessMachine::Run(const std::function<void()>& routine) {
  Result r;
  try {
    routine();
    r.outcome = Outcome::Returned;
  } catch (const ProgramEnded& e) {
    r.outcome = Outcome::Ended;
    r.exitCode = e.exitCode;
  } catch (const ScriptExhausted&) {
    r.outcome = Outcome::WaitingForInput;
  } catch (const MachineStopped&) {
    r.outcome = Outcome::Stopped;
  }
  return r;
}

uint8_t HeadlessMachine::CharAt(int column, int row) const {
  // Two bytes a cell, 160 a row: column 1 of row 2 has its character at byte 160 and its attribute
  // at 161.
  return ActiveTextPage()[((row - 1) * 80 + (column - 1)) * 2];
}

uint8_t HeadlessMachine::AttrAt(int column, int row) const {
  return ActiveTextPage()[((row - 1) * 80 + (column - 1)) * 2 + 1];
}

std::string HeadlessMachine::Text(int column, int row, int length) const {
  std::string out;
  // Stops at column 80 instead of running into the next row.
  for (int k = 0; k < length && column + k <= 80; ++k) {
    out += Cp437ToUtf8(CharAt(column + k, row));
  }
  return out;
}

std::string HeadlessMachine::Row(int row) const {
  return Text(1, row, 80);
}

std::string HeadlessMachine::Screen() const {
  std::string out;
  for (int row = 1; row <= 25; ++row) {
    std::string line = Row(row);
    // For a blank row the search gives npos, and npos + 1 is 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

std::string HeadlessMachine::Attributes() const {
  std::string out;
  char hex[4];
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      std::snprintf(hex, sizeof hex, "%02X", AttrAt(col, row));
      out += hex;
    }
    out += '\n';
  }
  return out;
}

bool HeadlessMachine::CursorVisible() const {
  return !CursorHidden();
}

}  // namespace pc
