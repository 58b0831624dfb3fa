#include "menu/help.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "menu/screen_grid.h"
#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/dos.h"
#include "platform/headless/headless.h"
#include "platform/pc/keyboard.h"
#include "sound/melody.h"

namespace {

using menu_test::Capture;
using menu_test::ExpectScreen;
using menu_test::ScreenGrid;
using Outcome = pc::HeadlessMachine::Outcome;

// Every cell gets a letter in yellow on blue, so that a cell a window must leave alone shows
// whether it was touched.
void FillPattern() {
  uint8_t* page = pc::ActiveTextPage();
  for (int cell = 0; cell < 2000; ++cell) {
    page[2 * cell] = static_cast<uint8_t>('a' + cell % 26);
    page[2 * cell + 1] = 0x1E;
  }
}

// The windows open inside the menu's window, screen columns 3 to 78 and rows 3 to 22, with
// the start-up attribute in force.
void OpenInMenuWindow(void (*window)()) {
  SetWindow(3, 3, 78, 22);
  RestoreStartupAttribute();
  window();
}

struct ListingCase {
  const char* name;
  void (*window)();
  int frameBottom;  // window row
  std::vector<std::pair<int, std::string>> lines;
};

const ListingCase kListings[] = {
    {"sum",
     ShowSumFormula,
     15,
     {{6, "Function Suma(i,j:Integer):Integer; assembler;"},
      {7, " Asm "},
      {8, "   Mov AX,i "},
      {9, "   Add AX,j "},
      {10, "   Mov [BP-2],AX "},
      {11, " End; "}}},
    {"difference",
     ShowDifferenceFormula,
     15,
     {{6, "Function Resta(i,j:Integer):Integer; assembler;"},
      {7, " Asm "},
      {8, "   Mov AX,i "},
      {9, "   Sub AX,j "},
      {10, "   Mov [BP-2],AX "},
      {11, " End; "}}},
    {"product",
     ShowProductFormula,
     16,
     {{6, "Function Producto(i:Integer):Integer; assembler;"},
      {7, " Asm "},
      {8, "   Mov AX,i "},
      {9, "   Mul AX"},
      {10, "   Mov [BP-2],AX "},
      {11, " End; "},
      {13, "(*Esta Funcion es el Cuadrado de un Numero*)"}}},
};

// Window (column, row) to screen.
constexpr int S(int windowCoordinate) {
  return windowCoordinate + 2;
}

// The green frame from window column 12, row 5 to column 63; 48 blanks from column 13 on
// every row inside, so columns 61 and 62 keep the pattern unless a line reaches them; the
// lines from column 14 and the prompt from column 20, all in the start-up attribute.
TEST(FormulaListing, DrawsItsFrameAndLinesOverTheScreenAndWaitsBehindThePrompt) {
  for (const ListingCase& c : kListings) {
    SCOPED_TRACE(c.name);
    pc::HeadlessMachine pcm;
    FillPattern();
    ScreenGrid expected = Capture(pcm);
    const int promptRow = c.frameBottom - 1;
    expected.Frame(S(12), S(5), S(63), S(c.frameBottom), 0x02);
    for (int row = 6; row <= promptRow; ++row) {
      expected.Put(S(13), S(row), std::string(48, ' '), 0x07);
    }
    for (const auto& [row, text] : c.lines) {
      expected.Put(S(14), S(row), text, 0x07);
    }
    expected.Put(S(20), S(promptRow), "Pulse [Enter] Para Continuar...", 0x07);

    const auto r = pcm.Run([&] { OpenInMenuWindow(c.window); });
    ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
    ExpectScreen(pcm, expected);
    EXPECT_EQ(pcm.CursorX(), S(51));
    EXPECT_EQ(pcm.CursorY(), S(promptRow));
    EXPECT_TRUE(pcm.CursorVisible());
  }
}

TEST(AboutBox, ShowsTitleVersionAndAddressesInBlackOnGrey) {
  pc::HeadlessMachine pcm;
  FillPattern();
  ScreenGrid expected = Capture(pcm);
  expected.Frame(S(12), S(3), S(61), S(17), 0x02);
  for (int row = 4; row <= 16; ++row) {
    expected.Put(S(13), S(row), std::string(48, ' '), 0x70);
  }
  expected.Put(S(14), S(4), "             Calculadora Básica", 0x70);
  expected.Put(S(14), S(6), "             Usando Ensamblador", 0x70);
  expected.Put(S(14), S(8), "               Versión [3.5]", 0x70);
  expected.Put(S(14), S(12), std::string("       ") + kMakerWebAddress, 0x70);
  expected.Put(S(14), S(14), std::string("        Email: ") + kMakerEmail, 0x70);
  expected.Put(S(14), S(16), "        Pulse [Enter] Para Continuar...", 0x70);

  const auto r = pcm.Run([] { OpenInMenuWindow(AboutBox); });
  ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
  ExpectScreen(pcm, expected);
  EXPECT_EQ(pcm.CursorX(), S(53));
  EXPECT_EQ(pcm.CursorY(), S(16));
  EXPECT_TRUE(pcm.CursorVisible());
}

// Letters, digits, blanks, Esc, Tab, Backspace, function keys, arrows, Alt+N (0, 49) and an
// extended key whose scan code is the code of Enter: all read and dropped.
TEST(HelpWindow, AnswersEnterAloneAndThenPutsTheScreenBack) {
  struct Case {
    const char* name;
    void (*window)();
  };
  const Case cases[] = {{"F1", ShowSumFormula},
                        {"F2", ShowDifferenceFormula},
                        {"F3", ShowProductFormula},
                        {"F4", AboutBox}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::HeadlessMachine pcm;
    FillPattern();
    const ScreenGrid before = Capture(pcm);
    ASSERT_EQ(pcm.Run([&] { OpenInMenuWindow(c.window); }).outcome, Outcome::WaitingForInput);
    const ScreenGrid open = Capture(pcm);

    pc::HeadlessMachine again;
    FillPattern();
    again.Type("aZ9 s\x1b\t\b\n");
    again.Press(pc::ExtendedKey(pc::scan::kF1));
    again.Press(pc::ExtendedKey(pc::scan::kDown));
    again.Press(pc::AltKey('n'));
    again.Press(pc::ExtendedKey(13));
    ASSERT_EQ(again.Run([&] { OpenInMenuWindow(c.window); }).outcome, Outcome::WaitingForInput);
    EXPECT_TRUE(again.ScriptEmpty());
    ExpectScreen(again, open);

    pc::HeadlessMachine closed;
    FillPattern();
    closed.Type("q\r");
    ASSERT_EQ(closed.Run([&] { OpenInMenuWindow(c.window); }).outcome, Outcome::Returned);
    ExpectScreen(closed, before);
  }
}

// A tune of distinct notes, three ticks each, long enough not to come round again here.
const uint8_t kScale[] = {3,   30, 3,   40, 3,   50, 3,   60, 3,   70, 3,   80, 3,   90, 3,
                          100, 3,  110, 3,  120, 3,  130, 3,  140, 3,  150, 3,  160, 0};

// As the start-up arms it: on the timer tick, endless, paused at once.
void ArmTune() {
  SavedTimerTick = DosGetVector(0x1C);
  DosSetVector(0x1C, AddressOf(TimerTickHandler));
  PlayMelody(kScale, 0, 1.0);
  StopMelody();
}

TEST(AboutBox, PlaysTheTuneOnlyWhileOpenAndGoesOnWhereItStopped) {
  pc::HeadlessMachine pcm;
  pcm.TypeAt(600, "\r");
  pcm.TypeAt(1500, "x");
  pcm.TypeAt(2100, "\r");
  int64_t firstClosedMs = 0, secondOpenedMs = 0;
  const auto r = pcm.Run([&] {
    ArmTune();
    OpenInMenuWindow(AboutBox);
    firstClosedMs = pcm.ElapsedMs();
    ReadKey();  // the menu's time between the two openings
    secondOpenedMs = pcm.ElapsedMs();
    OpenInMenuWindow(AboutBox);
  });
  ASSERT_EQ(r.outcome, Outcome::Returned);
  EXPECT_FALSE(MelodyPlaying);
  EXPECT_EQ(pc::M().speakerHz, 0);

  std::vector<int> heard;
  for (const pc::SpeakerEvent& e : pcm.SpeakerLog()) {
    const int64_t atMs = e.atNs / 1'000'000;
    if (e.hz != 0) {
      EXPECT_TRUE(atMs < firstClosedMs || atMs >= secondOpenedMs) << "a note at " << atMs;
      heard.push_back(e.hz);
    } else if (atMs >= firstClosedMs && atMs < secondOpenedMs) {
      EXPECT_EQ(atMs, firstClosedMs) << "silence comes with the closing";
    }
  }
  // About 11 and 11 ticks: each opening hears a few notes, the second from where the first
  // stopped; the note cut off at the closing is not heard again.
  ASSERT_GE(heard.size(), 5u);
  for (size_t k = 0; k < heard.size(); ++k) {
    EXPECT_GT(heard[k], k == 0 ? 0 : heard[k - 1]) << "note " << k << " came round again";
  }
}

TEST(AboutBox, WithoutMemoryForTheCopyEndsTheRunInSilence) {
  pc::HeadlessMachine pcm;
  const auto r = pcm.Run([&] {
    ArmTune();
    pc::M().heapFree = 3999;
    OpenInMenuWindow(AboutBox);
  });
  ASSERT_EQ(r.outcome, Outcome::Ended);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(pc::M().speakerHz, 0);
  EXPECT_EQ(pc::M().vectors[0x1C], pc::BiosTimerTickAddress());
  EXPECT_EQ(pcm.Text(1, 2, 33), "Error en asignación de memoria...");
}

}  // namespace
