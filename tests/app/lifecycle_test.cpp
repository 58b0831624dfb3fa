#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "app/run_timer.h"
#include "platform/pc/console.h"
#include "platform/pc/dos.h"
#include "platform/headless/headless.h"
#include "screen/cursor.h"
#include "sound/melody.h"

namespace {

using pc::HeadlessMachine;

std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Load state of the program's globals, and Esc to leave the menu.
void RunProgram(HeadlessMachine& pcm, bool leave = true) {
  RunTimerStarted = false;
  SavedTimerTick = {};
  if (leave) {
    pcm.Type("\x1b");
  }
}

TEST(Lifecycle, NormalEndPrintsElapsedTimeAndCredits) {
  HeadlessMachine pcm;
  RunProgram(pcm);
  const auto r = pcm.Run([] { CalculatorProgram(); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Ended);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Trimmed(pcm.Row(1)), "");
  const std::string elapsed = Trimmed(pcm.Row(2));
  EXPECT_EQ(elapsed.substr(0, 22), " Tiempo Transcurrido: ");
  EXPECT_EQ(elapsed.size(), 22u + 11u) << elapsed;  // HH:MM:SS.hh
  EXPECT_EQ(elapsed.substr(22, 6), "00:00:");
  EXPECT_EQ(Trimmed(pcm.Row(3)), " Contacto: https://calculadora.example.org");
  EXPECT_EQ(Trimmed(pcm.Row(4)), " Email: autor@calculadora.example.org");
  for (int row = 5; row <= 25; ++row) {
    EXPECT_EQ(Trimmed(pcm.Row(row)), "") << row;
  }
  EXPECT_EQ(pcm.CursorX(), 1);
  EXPECT_EQ(pcm.CursorY(), 5);
  EXPECT_TRUE(pcm.CursorVisible());
  EXPECT_EQ(pc::M().cursorStart, 6);
  EXPECT_EQ(pc::M().cursorEnd, 7);
  // The timer tick is given back; the speaker is silent; DOS's BREAK stays off.
  EXPECT_EQ(DosGetVector(0x1C), pc::BiosTimerTickAddress());
  EXPECT_EQ(pc::M().speakerHz, 0);
  EXPECT_FALSE(DosGetExtendedBreak());
  EXPECT_FALSE(pc::M().console.checkBreak);
}

TEST(Lifecycle, TheTickRoutineIsHookedAndThePlayerPausedWhileTheMenuRuns) {
  HeadlessMachine pcm;
  RunProgram(pcm, false);
  // Nothing scripted: the run stops in the menu, waiting for a key.
  const auto r = pcm.Run([] { CalculatorProgram(); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::WaitingForInput);
  EXPECT_EQ(DosGetVector(0x1C), AddressOf(TimerTickHandler));
  EXPECT_EQ(SavedTimerTick, pc::BiosTimerTickAddress());
  EXPECT_FALSE(MelodyPlaying);
  EXPECT_EQ(MelodyTable, TuneTable);
  EXPECT_EQ(MelodyRepeats, 0);
  EXPECT_EQ(pc::M().speakerLog.size(), 0u);
}

constexpr pc::Key kF4{0, 62};

// Tick n falls due at n * 65536 / 1193181 s after boot.
int64_t TickNs(int64_t n) {
  return n * 65536 * 1'000'000'000 / 1193181;
}

bool OnTheTickGrid(int64_t ns) {
  const int64_t n = ns / 1'000 * 1193181 / (65536LL * 1'000'000);
  return ns == TickNs(n) || ns == TickNs(n + 1);
}

// An hour in the menu costs one sleep, not 65,543 ticks; the about window still plays its tune
// tick by tick, on the grid of tick times counted from the start, and after another hour in the
// menu it goes on from where it stopped.
TEST(Lifecycle, TheMenuSleepsUntilAKeyAndTheAboutWindowPlaysOnTheTickGrid) {
  HeadlessMachine pcm;
  RunProgram(pcm, false);
  pcm.PressAt(3'600'000, kF4);
  pcm.TypeAt(3'602'000, "\r");
  pcm.PressAt(7'200'000, kF4);
  pcm.TypeAt(7'202'000, "\r");
  pcm.TypeAt(10'800'000, "\x1b");
  const auto r = pcm.Run([] { CalculatorProgram(); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Ended);
  EXPECT_EQ(Trimmed(pcm.Row(2)).substr(22, 5), "03:00");

  std::vector<int> heard;
  for (const pc::SpeakerEvent& e : pcm.SpeakerLog()) {
    const int64_t atMs = e.atNs / 1'000'000;
    const bool inWindow = (atMs >= 3'600'000 && atMs < 3'602'000) ||
                          (atMs >= 7'200'000 && atMs < 7'202'000);
    if (inWindow) {
      EXPECT_TRUE(OnTheTickGrid(e.atNs)) << "off the grid at " << e.atNs;
      if (e.hz != 0) {
        heard.push_back(e.hz);
      }
    }
  }
  // The tune's notes in order, the second window's from where the first stopped.
  std::vector<int> tune;
  for (int at = 0; TuneTable[at] != 0; at += 2) {
    if (TuneTable[at + 1] > 1) {
      tune.push_back(TuneTable[at + 1] * 10);
    }
  }
  ASSERT_GE(heard.size(), 10u);
  size_t k = 0;
  for (const int hz : heard) {
    while (k < tune.size() && tune[k] != hz) {
      ++k;
    }
    EXPECT_LT(k, tune.size()) << hz << " Hz out of the tune's order";
  }
  // Each window sleeps once a tick, 36 or 37 ticks in its 2 s; the three hours in the menu and
  // the flashes of [F4] and [Esc] take a few sleeps more.
  EXPECT_LE(pcm.Waits(), 2 * 37 + 12);
}

// Out of memory for the about window's copy, the stop is heard as it is written: the tune the
// window has just resumed sounds none of its notes over the 450 Hz and 1000 Hz tones.
TEST(Lifecycle, TheMemoryStopSilencesTheTuneBeforeItsTones) {
  pc::Options o;
  o.heapBytes = 3999;
  HeadlessMachine pcm(o);
  RunProgram(pcm, false);
  pcm.PressAt(5'000, kF4);
  const auto r = pcm.Run([] { CalculatorProgram(); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Ended);
  EXPECT_EQ(pcm.Text(1, 2, 33), "Error en asignación de memoria...");
  const auto& log = pcm.SpeakerLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].hz, 450);
  EXPECT_EQ(log[1].hz, 0);
  EXPECT_EQ(log[1].atNs - log[0].atNs, 450'000'000);
  EXPECT_EQ(log[2].hz, 1000);
  EXPECT_EQ(log[3].hz, 0);
  EXPECT_EQ(log[3].atNs - log[2].atNs, 500'000'000);
  EXPECT_FALSE(MelodyPlaying);
  EXPECT_EQ(DosGetVector(0x1C), pc::BiosTimerTickAddress());
}

// DOS versions and dates: which runs are refused, and with which first line.
TEST(Lifecycle, EnvironmentChecks) {
  struct Case {
    int major, minor;
    int month, day;
    const char* firstLine;  // nullptr: the run goes on to the menu
  };
  const Case cases[] = {
      {6, 22, 3, 2,
       "  !Lo Siento!...Este programa no se puede ejecutar en MS-DOS: 6.22 o anterior"},
      {4, 0, 3, 2, "  !Lo Siento!...Este programa no se puede ejecutar en MS-DOS: 4.0 o anterior"},
      {6, 1, 12, 25,
       "  !Lo Siento!...Este programa no se puede ejecutar en MS-DOS: 6.1 o anterior"},
      {4, 1, 2, 14, "  !Lo Siento!...Este programa no se puede ejecutar en MS-DOS: 4.1 o anterior"},
      {7, 10, 10, 28, "!Lo Siento!...!Rechazo la Fecha de la PC..."},
      {7, 10, 2, 14, "!Lo Siento!...!Rechazo la Fecha de la PC..."},
      {5, 0, 10, 12, "!Lo Siento!...!Rechazo la Fecha de la PC..."},
      {3, 30, 1, 19, "!Lo Siento!...!Rechazo la Fecha de la PC..."},
      {7, 10, 12, 25, "!Lo Siento!...!Rechazo la Fecha de la PC..."},
      {7, 10, 8, 15, "!Lo Siento!...!Rechazo la Fecha de la PC..."},
      {7, 10, 9, 29, "!Lo Siento!...!Rechazo la Fecha de la PC..."},
      {7, 10, 2, 13, nullptr},
      {7, 10, 12, 26, nullptr},
      {5, 0, 3, 2, nullptr},
      {3, 30, 3, 2, nullptr},
      {8, 0, 3, 2, nullptr},
  };
  for (const Case& c : cases) {
    pc::Options o;
    o.dosVersion = {static_cast<uint8_t>(c.major), static_cast<uint8_t>(c.minor)};
    o.fixedDate = true;
    o.year = 2026;
    o.month = c.month;
    o.day = c.day;
    HeadlessMachine pcm(o);
    RunProgram(pcm);
    const auto r = pcm.Run([] { CalculatorProgram(); });
    const std::string where = std::to_string(c.major) + "." + std::to_string(c.minor) + " on " +
                              std::to_string(c.month) + "/" + std::to_string(c.day);
    ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Ended) << where;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(DosGetVector(0x1C), pc::BiosTimerTickAddress()) << where;
    EXPECT_EQ(pc::M().speakerHz, 0);
    EXPECT_TRUE(pcm.CursorVisible());
    EXPECT_EQ(pc::M().cursorStart, 6);
    if (c.firstLine == nullptr) {
      EXPECT_EQ(Trimmed(pcm.Row(2)).substr(0, 22), " Tiempo Transcurrido: ") << where;
      continue;
    }
    EXPECT_EQ(Trimmed(pcm.Row(1)), c.firstLine) << where;
    // The bell sounds first, and no report or credits follow.
    ASSERT_FALSE(pcm.SpeakerLog().empty());
    EXPECT_EQ(pcm.Screen().find("Tiempo"), std::string::npos);
    EXPECT_EQ(pcm.Screen().find("Email"), std::string::npos);
  }
}

TEST(Lifecycle, VersionRefusalText) {
  pc::Options o;
  o.dosVersion = {6, 22};
  HeadlessMachine pcm(o);
  RunProgram(pcm);
  pcm.Run([] { CalculatorProgram(); });
  EXPECT_EQ(pcm.Screen(),
            "  !Lo Siento!...Este programa no se puede ejecutar en MS-DOS: 6.22 o anterior\n"
            "  ...Requiere de Windows 95...98 u otra versión...\n"
            "  ...versiones MS-DOS: 6.22 ó inferiores no son adecuadas.\n"
            "\n"
            " Si quiere obtener las \"rutinas adecuadas\" solo para MS-DOS: 6.22 entonces,\n"
            " Contacto: https://calculadora.example.org\n" +
                std::string(19, '\n'));
  EXPECT_EQ(Trimmed(pcm.Row(1)).size(), 77u);
  EXPECT_EQ(pcm.CursorX(), 1);
  EXPECT_EQ(pcm.CursorY(), 7);
}

TEST(Lifecycle, Dos5SetsTextModeBeforeTheMenu) {
  pc::Options o;
  o.dosVersion = {5, 0};
  HeadlessMachine pcm(o);
  RunProgram(pcm, false);
  // A mark the mode switch wipes out: it is gone once the menu waits.
  pc::M().colorVideo[3998] = 'Z';
  pcm.Run([] { CalculatorProgram(); });
  EXPECT_NE(pcm.CharAt(80, 25), 'Z');
}

TEST(Cursor, ShapesOnColourAndMonochromeAdapters) {
  struct Case {
    bool mono;
    char shape;
    uint8_t start, end;
  } cases[] = {{false, 'P', 6, 7}, {false, 'G', 0, 7},  {false, 'g', 0, 7}, {false, 'x', 6, 7},
               {true, 'P', 12, 13}, {true, 'G', 0, 13}, {true, 'p', 12, 13}};
  for (const Case& c : cases) {
    pc::Options o;
    o.mono = c.mono;
    HeadlessMachine pcm(o);
    pcm.Run([&] {
      HideCursor();
      SetCursorShape(c.shape);
    });
    EXPECT_EQ(pc::M().cursorStart, c.start) << c.shape << c.mono;
    EXPECT_EQ(pc::M().cursorEnd, c.end) << c.shape << c.mono;
  }
  HeadlessMachine pcm;
  pcm.Run([] {
    DetectCursorLines();
    HideCursor();
  });
  EXPECT_FALSE(pcm.CursorVisible());
  EXPECT_EQ(CursorStartLine, 6);
  EXPECT_EQ(CursorEndLine, 7);
  EXPECT_EQ(CursorBaseLine, 0);
}

TEST(Cursor, WriteAtOutsideTheWindowWritesWhereTheCursorStood) {
  HeadlessMachine pcm;
  pcm.Run([] {
    SetWindow(3, 3, 78, 22);
    MoveCursor(5, 5);
    WriteAt(90, 1, 14, 4, "ab");
    WriteAt(10, 10, 2, 0, "");
  });
  EXPECT_EQ(pcm.Text(7, 7, 2), "ab");
  EXPECT_EQ(pcm.AttrAt(7, 7), 0x4E);
  EXPECT_EQ(pcm.CursorX(), 12);
  EXPECT_EQ(pcm.CursorY(), 12);
  EXPECT_EQ(CurrentAttribute(), 0x02);
}

}  // namespace
