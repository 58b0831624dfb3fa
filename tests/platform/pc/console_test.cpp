/*
 * Drives console, keyboard, memory and timer routines on a simulated machine and reads back what
 * they left: screen cells, cursor, attributes, speaker log and clock. Most tests build a
 * HeadlessMachine, queue any keys, execute calls in Run and then check. Window, cursor, colours
 * and elapsed time carry over from one Run to the next on the same machine, so the order of steps
 * within a test matters. The text and number conversions are checked without a machine.
 */
#include "platform/pc/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/bios.h"
#include "platform/pc/dos.h"
#include "platform/headless/headless.h"
#include "platform/pc/keyboard.h"

namespace {

using pc::HeadlessMachine;

// For a string of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
// string is erased.
std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST(ConsoleWindow, RefusesEmptyOrOffScreenRectangles) {
  HeadlessMachine pcm;
  // The left and bottom edges differ from those of each refused rectangle, so the two checks in
  // the loop would notice if one were accepted.
  pcm.Run([] { SetWindow(3, 3, 78, 22); });
  struct Case {
    int l, t, r, b;
  } refused[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
                 {10, 5, 9, 6},  {10, 6, 12, 5}};
  for (const Case& c : refused) {
    pcm.Run([&] { SetWindow(c.l, c.t, c.r, c.b); });
    EXPECT_EQ(pc::M().console.left, 3);
    EXPECT_EQ(pc::M().console.bottom, 22);
  }
  // A single column is a window, and making one homes the cursor.
  pcm.Run([] { SetWindow(40, 5, 40, 9); });
  EXPECT_EQ(pc::M().console.left, 40);
  EXPECT_EQ(pcm.CursorX(), 40);
  EXPECT_EQ(pcm.CursorY(), 5);
}

TEST(ConsoleWindow, MoveCursorIsRelativeAndIgnoresPlacesOutside) {
  HeadlessMachine pcm;
  pcm.Run([] {
    SetWindow(3, 3, 78, 22);
    MoveCursor(2, 5);
  });
  EXPECT_EQ(pcm.CursorX(), 4);
  EXPECT_EQ(pcm.CursorY(), 7);
  // The window is 76 columns by 20 rows, so 77 and 21 are the first places past its edges.
  for (auto [c, r] : {std::pair{0, 1}, {1, 0}, {77, 1}, {1, 21}}) {
    pcm.Run([&] { MoveCursor(c, r); });
    EXPECT_EQ(pcm.CursorX(), 4);
    EXPECT_EQ(pcm.CursorY(), 7);
  }
  EXPECT_EQ(CursorColumn(), 2);
  EXPECT_EQ(CursorRow(), 5);
}

TEST(ConsoleWrite, WrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  HeadlessMachine pcm;
  pcm.Run([] {
    SetWindow(11, 5, 15, 7);  // 5 columns, 3 rows
    Write("abcdefg");
  });
  EXPECT_EQ(pcm.Text(11, 5, 5), "abcde");
  EXPECT_EQ(pcm.Text(11, 6, 5), "fg   ");
  EXPECT_EQ(pcm.CursorX(), 13);
  // The bottom-right cell scrolls the window at once; nothing outside it moves.
  pcm.Run([] {
    // A text cell takes two bytes, character first, and this offset counts rows and columns from
    // 0: (3 * 80 + 10) * 2 = 500.
    Mem(0xB800, (3 * 80 + 10) * 2) = 'X';  // row 4, column 11: above the window
    MoveCursor(1, 3);
    Write("vwxyz");
  });
  EXPECT_EQ(pcm.Text(11, 4, 1), "X");
  EXPECT_EQ(pcm.Text(11, 5, 5), "fg   ");
  EXPECT_EQ(pcm.Text(11, 6, 5), "vwxyz");
  EXPECT_EQ(pcm.Text(11, 7, 5), "     ");
  EXPECT_EQ(pcm.CursorX(), 11);
  EXPECT_EQ(pcm.CursorY(), 7);
}

TEST(ConsoleWrite, LineEndsWidthsIntegersAndCodePage) {
  HeadlessMachine pcm;
  pcm.Run([] {
    Write("ab");
    WriteLineEnd();
    // The second argument is a minimum width, filled with blanks on the left; 0 adds none, so the
    // 7 follows x directly.
    WriteInt(-42, 6);
    WriteChar('x', 3);
    WriteInt(7, 0);
    WriteLineEnd();
    Write("Versión ═║╔╗╚╝ á é ó");
  });
  EXPECT_EQ(Trimmed(pcm.Row(1)), "ab");
  EXPECT_EQ(Trimmed(pcm.Row(2)), "   -42  x7");
  EXPECT_EQ(Trimmed(pcm.Row(3)), "Versión ═║╔╗╚╝ á é ó");
  EXPECT_EQ(pcm.CharAt(6, 3), 0xA2);  // ó
  EXPECT_EQ(pcm.CharAt(9, 3), 0xCD);  // ═
}

TEST(ConsoleWrite, BellBeepsAndOccupiesNoCell) {
  HeadlessMachine pcm;
  pcm.Run([] { Write("a\ab"); });
  EXPECT_EQ(Trimmed(pcm.Row(1)), "ab");
  // One beep makes two entries, the tone and then 0 Hz for silence. ASSERT stops the test on any
  // other count, because the next lines index the log.
  ASSERT_EQ(pcm.SpeakerLog().size(), 2u);
  EXPECT_GT(pcm.SpeakerLog()[0].hz, 0);
  EXPECT_EQ(pcm.SpeakerLog()[1].hz, 0);
}

TEST(ConsoleColours, ForegroundBackgroundAndBlink) {
  HeadlessMachine pcm;
  struct Case {
    int fg, bg;
    // Blink is bit 7, the background takes bits 4 to 6 and the foreground the low four.
    // Foregrounds from 16 up blink: 18 is colour 2 with bit 7, 0x82. Background 9 keeps only its
    // low three bits, 1, hence 0x1F.
    uint8_t attribute;
  } cases[] = {{14, 4, 0x4E}, {15, 9, 0x1F}, {18, 0, 0x82}, {7, 7, 0x77}, {31, 1, 0x9F}};
  for (const Case& c : cases) {
    pcm.Run([&] {
      SetForeground(c.fg);
      SetBackground(c.bg);
    });
    EXPECT_EQ(CurrentAttribute(), c.attribute) << c.fg << " on " << c.bg;
  }
  pcm.Run([] {
    RestoreStartupAttribute();
    ClearWindow();
  });
  EXPECT_EQ(CurrentAttribute(), 0x07);
  EXPECT_EQ(pcm.AttrAt(80, 25), 0x07);
}

TEST(ConsoleWindow, ClearWindowAndClearToEndOfRowStayInside) {
  HeadlessMachine pcm;
  pcm.Run([] {
    // Fills rows 1 to 3 so that a clear reaching too far would show. Columns 4 and 11, just
    // outside the window of 5 to 10, must keep their #.
    Write(std::string(80 * 3, '#'));
    SetWindow(5, 1, 10, 2);
    SetBackground(1);
    ClearWindow();
    SetWindow(1, 3, 80, 3);
    MoveCursor(70, 1);
    ClearToEndOfRow();
  });
  EXPECT_EQ(pcm.Text(4, 1, 8), "#      #");
  EXPECT_EQ(pcm.AttrAt(5, 1), 0x17);
  EXPECT_EQ(pcm.AttrAt(11, 2), 0x07);
  EXPECT_EQ(Trimmed(pcm.Row(3)), std::string(69, '#'));
  EXPECT_EQ(pcm.CursorX(), 70);
}

TEST(ConsoleKeys, ExtendedKeysReadAsZeroThenScanCode) {
  HeadlessMachine pcm;
  pcm.Press(pc::ExtendedKey(pc::scan::kF1));
  pcm.Type("a");
  std::vector<int> read;
  bool pendingSeen = false;
  pcm.Run([&] {
    read.push_back(ReadKey());
    // F1 is one key press but takes two reads, 0 and then scan code 59. This poll falls between
    // them and must not consume the second half.
    pendingSeen = KeyPressed();
    read.push_back(ReadKey());
    read.push_back(ReadKey());
  });
  EXPECT_EQ(read, (std::vector<int>{0, 59, 'a'}));
  EXPECT_TRUE(pendingSeen);
  // With nothing scripted a key read stops the run instead of hanging.
  EXPECT_EQ(pcm.Run([] { ReadKey(); }).outcome, HeadlessMachine::Outcome::WaitingForInput);
}

// Line input, each case typed at (1,1) of a fresh machine.
TEST(ConsoleReadLine, EditingKeys) {
  struct Case {
    const char* name;
    std::string previous;  // a line typed before, the template
    std::vector<pc::Key> keys;
    std::string line;
  };
  auto keys = [](std::string_view text) {
    std::vector<pc::Key> k;
    for (char c : text) {
      k.push_back(pc::KeyForChar(static_cast<uint8_t>(c)));
    }
    return k;
  };
  auto join = [](std::vector<pc::Key> a, const std::vector<pc::Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Some literals are split because a hex escape takes every hex digit after it: \x13 followed
  // directly by 4 would be read as \x134. Erasing past the start does nothing, as the third ctrl-s
  // shows. Each ctrl-d copies one character of the previous line, so two of them on 4567 give 45.
  const Case cases[] = {
      {"plain", "", keys("123\r"), "123"},
      {"backspace", "", keys("12\b3\r"), "13"},
      {"ctrl-s", "", keys("12\x13\x13\x13" "4\r"), "4"},
      {"esc erases all", "", keys("999\x1b" "5\r"), "5"},
      {"ctrl-a erases all", "", keys("999\x01" "6\r"), "6"},
      {"ctrl-d one from template", "4567", keys("\x04\x04\r"), "45"},
      {"ctrl-f rest of template", "4567", keys("4\x06\r"), "4567"},
      {"ctrl-z and control keys ignored", "", keys("1\x1a\x02\t\x03" "2\r"), "12"},
      {"extended keys ignored whole", "",
       join(join(keys("1"), {pc::ExtendedKey(pc::scan::kDelete), pc::ExtendedKey(59)}),
            keys("2\r")),
       "12"},
      {"utf-8 round trip", "", keys("\xa0\r"), "á"},
  };
  for (const Case& c : cases) {
    HeadlessMachine pcm;
    std::string got;
    if (!c.previous.empty()) {
      pcm.Type(c.previous + "\r");
    }
    for (const pc::Key& k : c.keys) {
      pcm.Press(k);
    }
    pcm.Run([&] {
      if (!c.previous.empty()) {
        ReadLine();
        // Homes the cursor so that the second line is echoed on row 1, where the check looks; the
        // template survives the clear.
        ClearWindow();
      }
      got = ReadLine();
    });
    EXPECT_EQ(got, c.line) << c.name;
    EXPECT_EQ(Trimmed(pcm.Row(1)), got) << c.name << ": the echo";
  }
}

TEST(ConsoleReadLine, TakesAtMost126CharactersAndEndsOnTheNextRow) {
  HeadlessMachine pcm;
  // Only 126 of the 200 sevens are kept and echoed, and the Enter behind the dropped ones still
  // ends the line.
  pcm.Type(std::string(200, '7') + "\r");
  std::string got;
  pcm.Run([&] {
    SetWindow(3, 3, 78, 22);
    MoveCursor(29, 5);
    got = ReadLine();
  });
  EXPECT_EQ(got, std::string(126, '7'));
  // 48 cells after the prompt on its row, 76 on the next, 2 on the third.
  EXPECT_EQ(pcm.Text(31, 7, 48), std::string(48, '7'));
  EXPECT_EQ(pcm.Text(3, 8, 76), std::string(76, '7'));
  EXPECT_EQ(pcm.Text(3, 9, 3), "77 ");
  EXPECT_EQ(pcm.CursorX(), 3);
  EXPECT_EQ(pcm.CursorY(), 10);
}

TEST(ConsoleReadLine, BackspaceCrossesBackOverAWrappedRow) {
  HeadlessMachine pcm;
  pcm.Type(std::string(6, 'x') + "\b\b" + "\r");
  std::string got;
  pcm.Run([&] {
    // With five columns the sixth x lands alone on row 2. The first backspace erases it, and the
    // second must step back to column 5 of row 1.
    SetWindow(1, 1, 5, 5);
    got = ReadLine();
  });
  EXPECT_EQ(got, "xxxx");
  EXPECT_EQ(pcm.Text(1, 1, 5), "xxxx ");
  EXPECT_EQ(pcm.Text(1, 2, 1), " ");
}

// Accepted text is optional spaces, one optional sign, then decimal digits or $ and hex digits,
// with nothing after them. Decimals must fit int32_t with their sign. Hex may use all 32 bits and
// is taken as two's complement, so $FFFFFFFF is -1 and -$FFFFFFFF is 1.
TEST(ConsoleConversion, TextToInteger) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"42", true, 42},           {" 42", true, 42},        {"   -7", true, -7},
      {"+42", true, 42},          {"-0", true, 0},          {"007", true, 7},
      {"$7FFE", true, 32766},     {"$7ffe", true, 32766},   {"$FFFF", true, 65535},
      {"$FFFFFFFF", true, -1},    {"-$10", true, -16},      {"-$FFFFFFFF", true, 1},
      {"$80000000", true, INT32_MIN}, {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},   {"-2147483649", false, 0}, {"3000000000", false, 0},
      {"$100000000", false, 0},   {"", false, 0},           {"   ", false, 0},
      {"-", false, 0},            {"+", false, 0},          {"$", false, 0},
      {"-$", false, 0},           {"42 ", false, 0},        {"12.5", false, 0},
      {"1e3", false, 0},          {"--5", false, 0},        {"- 5", false, 0},
      {"$G", false, 0},           {"0x10", false, 0},       {"\t5", false, 0},
  };
  for (const Case& c : cases) {
    int error = -1;
    const int32_t v = TextToInteger(c.text, error);
    EXPECT_EQ(error == 0, c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(v, c.value) << "'" << c.text << "'";
    }
  }
}

// Halves go away from zero, so -1.005 gives -1.01. The double nearest 2.675 lies slightly below
// it, but at 12 significant digits it becomes 2.67500000000 and so 2.68. A result that rounds to
// zero loses its minus sign, as -0.001 does.
TEST(ConsoleConversion, RealToTextRoundsHalfUpOnTheDecimals) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.004, "0.00"},      {0.126, "0.13"},         {0.125, "0.13"},
               {59.996, "60.00"},    {2804.75, "2804.75"},    {86399.99, "86399.99"},
               {2.675, "2.68"},      {-1.005, "-1.01"},       {-0.001, "0.00"},
               {3600, "3600.00"},    {0, "0.00"},             {999.995, "1000.00"},
               // 12 significant digits first (1234567.89500), then the decimals
               {1234567.894999, "1234567.90"}, {1e20, "100000000000000000000.00"},
               {5e-324, "0.00"},     {0.0049999999999999, "0.01"}};
  for (const Case& c : cases) {
    EXPECT_EQ(RealToText(c.value, 2), c.text) << c.value;
  }
  EXPECT_EQ(IntegerToText(-32768), "-32768");
}

TEST(ConsoleMisc, UpperCaseDelayAndSpeaker) {
  EXPECT_EQ(UpperCase('s'), 'S');
  EXPECT_EQ(UpperCase('z'), 'Z');
  EXPECT_EQ(UpperCase(0xA4), 0xA4);  // ñ stays
  EXPECT_EQ(UpperCase('1'), '1');
  HeadlessMachine pcm;
  pcm.Run([] {
    Delay(0);
    // 1193181 / 18 is about 66288, more than a 16-bit divisor holds.
    SpeakerTone(18);  // below what the timer's divisor can give: nothing changes
    SpeakerTone(450);
    Delay(500);
    SpeakerTone(18);
    SpeakerOff();
  });
  ASSERT_EQ(pcm.SpeakerLog().size(), 2u);
  EXPECT_EQ(pcm.SpeakerLog()[0].hz, 450);
  EXPECT_EQ(pcm.SpeakerLog()[1].hz, 0);
  EXPECT_EQ(pcm.SpeakerLog()[1].atNs - pcm.SpeakerLog()[0].atNs, 500'000'000);
  EXPECT_EQ(pcm.ElapsedMs(), 500);
}

TEST(ConsoleMemory, HeapBudget) {
  pc::Options o;
  // Two blocks of 4000 use the budget exactly, with no overhead counted, so even one more byte is
  // refused.
  o.heapBytes = 8000;
  HeadlessMachine pcm(o);
  void* a = Allocate(4000);
  void* b = Allocate(4000);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(Allocate(1), nullptr);
  EXPECT_EQ(TotalFreeMemory(), 0);
  Release(b, 4000);
  Release(a, 4000);
  EXPECT_EQ(TotalFreeMemory(), 8000);
}

TEST(MachineTimer, EighteenPointTwoTicksASecondWithoutDrift) {
  HeadlessMachine pcm;
  pcm.Run([] { Delay(60'000); });
  // 60 s × 1193181 / 65536 = 1092.4 ticks.
  EXPECT_EQ(pc::TimerTicks(), 1092);
  // Continues on the same clock to 3600 s. Sixty separate minutes of 1092 ticks would make 65520,
  // so 65543 shows that fractions of a tick are carried over.
  pcm.Run([] { Delay(3'540'000); });
  EXPECT_EQ(pc::TimerTicks(), 65543);  // one hour: 65543.1
}

// Setting gTickCalls back to 0 is enough to prepare both globals, since the first tick after that
// overwrites gFirstTickNs.
int gTickCalls = 0;
int64_t gFirstTickNs = -1;
void CountTick() {
  if (gTickCalls++ == 0) {
    gFirstTickNs = pc::NowNs();
  }
}

// Tick n falls due at n * 65536 / 1193181 s after boot.
int64_t TickNs(int64_t n) {
  // Multiplies before dividing to keep the precision. For n = 66636 the product is about 4.37e18,
  // within int64_t; from about n = 140738 it would overflow.
  return n * 65536 * 1'000'000'000 / 1193181;
}

// With the BIOS's routine on INT 1Ch, or a routine that has said it is idle, no tick can do
// anything: a key read sleeps once until the key, a delay once until its end, a poll with
// nothing scripted stops at once, and the tick count still follows the clock. Once the routine
// has work again it runs on the same grid of tick times, from the next one on.
TEST(MachineTimer, NoWakeUpForTicksThatCanDoNothing) {
  struct Case {
    const char* holder;
    pc::InterruptRoutine routine;  // nullptr: the BIOS's own
  };
  for (const Case c : {Case{"the BIOS", nullptr}, Case{"an idle routine", CountTick}}) {
    SCOPED_TRACE(c.holder);
    HeadlessMachine pcm;
    gTickCalls = 0;
    if (c.routine != nullptr) {
      DosSetVector(0x1C, AddressOf(c.routine));
      SetTickRoutineIdle(c.routine, true);
    }
    pcm.PressAt(3'600'000, pc::KeyForChar('a'));
    uint8_t key = 0;
    ASSERT_EQ(pcm.Run([&] { key = ReadKey(); }).outcome, HeadlessMachine::Outcome::Returned);
    EXPECT_EQ(key, 'a');
    // Waking at every tick would make over 65000 waits in this hour.
    EXPECT_EQ(pcm.Waits(), 1);
    EXPECT_EQ(pcm.LastWaitDeadlineNs(), pc::kForever);
    EXPECT_EQ(pcm.ElapsedMs(), 3'600'000);
    EXPECT_EQ(pc::TimerTicks(), 65543);

    pcm.Run([] { Delay(60'000); });
    EXPECT_EQ(pcm.Waits(), 2);
    EXPECT_EQ(pc::TimerTicks(), 66635);  // 3660 s: 66635.6

    EXPECT_EQ(pcm.Run([] { KeyPressed(); }).outcome, HeadlessMachine::Outcome::WaitingForInput);
    EXPECT_EQ(pcm.LastWaitDeadlineNs(), pc::kForever);
    EXPECT_EQ(pcm.ElapsedMs(), 3'660'000);
    EXPECT_EQ(gTickCalls, 0);

    if (c.routine != nullptr) {
      pcm.Run([] {
        // The clock stands at 3660 s, between ticks 66635 and 66636. One more second covers ticks
        // 66636 to 66653, which is 18 calls, with none made up for the ticks that passed while
        // idle.
        SetTickRoutineIdle(CountTick, false);
        Delay(1000);
      });
      EXPECT_EQ(gTickCalls, 18);
      EXPECT_EQ(gFirstTickNs, TickNs(66636));
      EXPECT_EQ(pc::TimerTicks(), 66653);
    }
  }
}

TEST(MachineTimer, TheRoutineOnTheVectorRunsOnEveryTick) {
  HeadlessMachine pcm;
  gTickCalls = 0;
  const pc::FarPtr before = DosGetVector(0x1C);
  DosSetVector(0x1C, AddressOf(CountTick));
  pcm.Run([] { Delay(1000); });
  EXPECT_EQ(gTickCalls, 18);
  // With the earlier vector back, the ticks of the second delay no longer reach CountTick and the
  // count stays at 18.
  DosSetVector(0x1C, before);
  pcm.Run([] { Delay(1000); });
  EXPECT_EQ(gTickCalls, 18);
  EXPECT_EQ(AddressOf(CountTick), AddressOf(CountTick));
}

}  // namespace
