/*
 * Checks the elapsed-time line on a headless machine whose wall clock the test sets. Report starts
 * the timer, lets a delay pass and shows the time within one run, then returns the printed row for
 * the table to compare. The started flag is a global that outlives each machine, so it is cleared
 * before every run.
 */
#include "app/run_timer.h"

#include <gtest/gtest.h>

#include "platform/pc/console.h"
#include "platform/headless/headless.h"

namespace {

pc::LocalDateTime At(int h, int m, int s, int cs) {
  pc::LocalDateTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 2;
  t.hour = h;
  t.minute = m;
  t.second = s;
  t.hundredths = cs;
  return t;
}

// The report after a run from start to end, read off row 1.
std::string Report(const pc::LocalDateTime& start, int64_t runMs) {
  pc::HeadlessMachine pcm;
  pcm.SetWallClock(start);
  RunTimerStarted = false;
  pcm.Run([&] {
    StartRunTimer();
    Delay(static_cast<unsigned>(runMs));
    ShowElapsedTime();
  });
  std::string row = pcm.Row(1);
  // On a blank row the search gives npos, which plus 1 is 0, so the whole string is erased.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The midnight case stops at 00:01:00: 60 s less 86340 s is -86280 s, and 86400 s more gives 120
// s.
TEST(RunTimer, ReportsElapsedTimeOfDayDifference) {
  struct Case {
    pc::LocalDateTime start;
    int64_t runMs;
    const char* expected;
  };
  const Case cases[] = {
      {At(10, 0, 0, 0), 0, " Tiempo Transcurrido: 00:00:00.00"},
      {At(10, 0, 0, 0), 2804750, " Tiempo Transcurrido: 00:46:44.75"},
      {At(18, 0, 0, 0), 5415500, " Tiempo Transcurrido: 01:30:15.50"},
      {At(10, 0, 0, 0), 3600000, " Tiempo Transcurrido: 01:00:00.00"},
      {At(0, 0, 0, 0), 86399990, " Tiempo Transcurrido: 23:59:59.99"},
      // Past midnight the two times of day give a negative difference: a day is added.
      {At(23, 59, 0, 0), 120000, " Tiempo Transcurrido: 00:02:00.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Report(c.start, c.runMs), c.expected) << c.runMs;
  }
}

TEST(RunTimer, WritesNothingWhenNeverStarted) {
  pc::HeadlessMachine pcm;
  RunTimerStarted = false;
  pcm.Run([] { ShowElapsedTime(); });
  EXPECT_EQ(pcm.Screen(), std::string(25, '\n'));
  EXPECT_EQ(pcm.CursorX(), 1);
}

}  // namespace
