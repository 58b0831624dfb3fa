#include <gtest/gtest.h>

#include <algorithm>

#include "sound/melody.h"

namespace {

// The figures of the built-in tune, read from the table.
TEST(Tune, BuiltInTableHasItsFigures) {
  int pairs = 0, rests = 0, ticks = 0;
  int shortest = 255, longest = 0, lowest = 255, highest = 0;
  int at = 0;
  while (at < TuneTableSize && TuneTable[at] != 0) {
    ASSERT_LT(at + 1, TuneTableSize) << "a duration without its pitch";
    const int duration = TuneTable[at];
    const int pitch = TuneTable[at + 1];
    ++pairs;
    ticks += duration;
    shortest = std::min(shortest, duration);
    longest = std::max(longest, duration);
    if (pitch == 0) {
      ++rests;
    } else {
      lowest = std::min(lowest, pitch);
      highest = std::max(highest, pitch);
      // The tick that takes a note switches the tone off and on at the same instant: the same
      // note twice in a row would sound as one.
      if (at >= 2) {
        EXPECT_NE(pitch, TuneTable[at - 1]) << "the same note twice in a row, pair " << pairs;
      }
    }
    at += 2;
  }
  EXPECT_EQ(at, TuneTableSize - 1) << "the terminator is the last byte";
  EXPECT_EQ(TuneTableSize, 219);
  EXPECT_EQ(pairs, 109);
  EXPECT_EQ(rests, 15);
  EXPECT_EQ(ticks, 520);
  EXPECT_EQ(shortest, 1);
  EXPECT_EQ(longest, 24);
  EXPECT_EQ(lowest, 39);
  EXPECT_EQ(highest, 105);
}

}  // namespace
