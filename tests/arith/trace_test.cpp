/*
 * Runs ShowInternalOps on a headless machine and checks what it leaves on the screen, in the
 * cursor, the speaker log, the clock and the caller's flag. MenuScreen first fills the page with
 * dots and sets the menu's window, so a test can tell cells the trace drew from cells it left
 * alone. Scripted keys then decide how a run ends: with no closing key it stops while waiting for
 * input and the open window can be examined, while Enter or Esc lets the call return.
 */
#include "arith/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/headless/headless.h"
#include "platform/pc/keyboard.h"

namespace {

using pc::HeadlessMachine;

std::string Trimmed(std::string s) {
  // On a row of nothing but dots and blanks the search gives npos, and npos + 1 is 0, so the whole
  // string goes and the row compares equal to "".
  s.erase(s.find_last_not_of(" .") + 1);
  return s;
}

// Dots everywhere, so that cells the window leaves alone show, and the menu's text window.
void MenuScreen(HeadlessMachine& pcm) {
  for (uint16_t cell = 0; cell < 80 * 25; ++cell) {
    // Each cell is two bytes, the character at the even offset and its attribute at the odd one
    // after it.
    Mem(kColorTextSegment, static_cast<uint16_t>(2 * cell)) = '.';
    Mem(kColorTextSegment, static_cast<uint16_t>(2 * cell + 1)) = 0x07;
  }
  pcm.Run([] { SetWindow(3, 3, 78, 22); });
}

// Both corners are inclusive and in screen coordinates: columns 17 to 52 give rows of 36
// characters.
std::vector<std::string> Block(const HeadlessMachine& pcm, int left, int top, int right,
                               int bottom) {
  std::vector<std::string> rows;
  for (int row = top; row <= bottom; ++row) {
    rows.push_back(pcm.Text(left, row, right - left + 1));
  }
  return rows;
}

TEST(TraceWindow, LayoutAndColoursWhileItWaits) {
  HeadlessMachine pcm;
  MenuScreen(pcm);
  bool showTrace = false;
  // No key is scripted, so the run stops inside the call; showTrace is captured by reference and
  // can still be read afterwards.
  const auto r = pcm.Run([&] { ShowInternalOps('+', 5, 3, showTrace); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::WaitingForInput);
  const std::vector<std::string> window = {
      "╔══════ Operaciones Internas ══════╗", "║..................................║",
      "║.........5 + 3....................║", "║..................................║",
      "║.......i = 5 j = 3................║", "║.......Mov AX,5...................║",
      "║.......Add AX,3...................║", "║.......Mov [BP-2],AX..............║",
      "╚═[Esc]════════════════════════════╝", "....................................",
      "Pulse [Enter] para continuar........",
  };
  EXPECT_EQ(Block(pcm, 17, 12, 52, 22), window);
  EXPECT_TRUE(showTrace);  // set on entry
  for (int row = 12; row <= 22; ++row) {
    for (int col = 17; col <= 52; ++col) {
      // The prompt's own dots end at column 47.
      const bool prompt = row == 22 && col < 48;
      // A dot marks an untouched cell only because nothing drawn here outside the prompt contains
      // one; a dot in the window's text would be expected in 0x07 and fail.
      const bool untouched = !prompt && pcm.CharAt(col, row) == '.';
      const uint8_t want = prompt ? 0x0F : untouched ? 0x07 : 0x0E;
      ASSERT_EQ(pcm.AttrAt(col, row), want) << col << "," << row;
    }
  }
  // The normal cursor just behind the prompt.
  EXPECT_TRUE(pcm.CursorVisible());
  EXPECT_EQ(pc::M().cursorStart, 6);
  EXPECT_EQ(pcm.CursorX(), 48);
  EXPECT_EQ(pcm.CursorY(), 22);
}

TEST(TraceWindow, LinesForEachOperator) {
  struct Case {
    char op;
    int16_t i, j;
    std::vector<std::string> lines;  // screen rows 14 to 19 from column 25, dots trimmed
  };
  // The operator also decides the operand line and the instruction: 'X' shows i alone, 'x' shows
  // both operands yet still gives Mul, and '*' matches no instruction and leaves that row blank.
  const Case cases[] = {
      {'+',
       -32767,
       32767,
       {"-32767 + 32767", "", "i = -32767 j = 32767", "Mov AX,-32767", "Add AX,32767",
        "Mov [BP-2],AX"}},
      {'-', 4, -7, {"4 - -7", "", "i = 4 j = -7", "Mov AX,4", "Sub AX,-7", "Mov [BP-2],AX"}},
      {'X', -12, -12, {"-12 X -12", "", "i = -12", "Mov AX,-12", "Mul AX", "Mov [BP-2],AX"}},
      // Only the instruction line upper-cases the operator.
      {'x', 6, 9, {"6 x 9", "", "i = 6 j = 9", "Mov AX,6", "Mul AX", "Mov [BP-2],AX"}},
      {'*', 6, 9, {"6 * 9", "", "i = 6 j = 9", "Mov AX,6", "", "Mov [BP-2],AX"}},
  };
  for (const Case& c : cases) {
    HeadlessMachine pcm;
    MenuScreen(pcm);
    bool showTrace = true;
    pcm.Run([&] { ShowInternalOps(c.op, c.i, c.j, showTrace); });
    std::vector<std::string> lines;
    // The heading starts two columns further right than the rows below it. Both reads end at
    // column 51, just short of the frame's right side at 52.
    lines.push_back(Trimmed(pcm.Text(27, 14, 25)));
    for (int row = 15; row <= 19; ++row) {
      lines.push_back(Trimmed(pcm.Text(25, row, 27)));
    }
    EXPECT_EQ(lines, c.lines) << c.op;
  }
}

// Only Enter and Esc close the window; an extended key is two reads, 0 and its scan code.
TEST(TraceWindow, OtherKeysAreIgnored) {
  // Line feed (10) belongs here because Enter arrives as carriage return (13).
  const std::vector<pc::Key> ignored = {
      pc::KeyForChar('a'),
      pc::KeyForChar(3),
      pc::KeyForChar(' '),
      pc::KeyForChar('\n'),
      pc::ExtendedKey(pc::scan::kF1),
      pc::ExtendedKey(pc::scan::kUp),
      pc::ExtendedKey(pc::scan::kDelete),
      pc::AltKey('x'),
  };
  for (const pc::Key& key : ignored) {
    HeadlessMachine pcm;
    MenuScreen(pcm);
    pcm.Press(key);
    bool showTrace = true;
    auto r = pcm.Run([&] { ShowInternalOps('+', 5, 3, showTrace); });
    EXPECT_EQ(r.outcome, HeadlessMachine::Outcome::WaitingForInput) << int(key.ch) << int(key.scan);
    // An empty script proves the key was read and dropped; without this, a key still waiting
    // unread would look the same as an ignored one.
    EXPECT_TRUE(pcm.ScriptEmpty());
    EXPECT_EQ(pcm.Text(24, 12, 22), " Operaciones Internas ");
  }
}

TEST(TraceWindow, EnterClosesAtOnceAndPutsTheScreenBack) {
  HeadlessMachine pcm;
  MenuScreen(pcm);
  const std::string screen = pcm.Screen();
  const std::string attributes = pcm.Attributes();
  // Taken before the window opens, so the later comparison shows that whatever memory the call
  // used has been given back.
  const int32_t heap = pc::M().heapFree;
  // The q is dropped and the window stays open until the carriage return.
  pcm.Type("q\r");
  bool showTrace = false;
  const auto r = pcm.Run([&] { ShowInternalOps('-', 4, -7, showTrace); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_TRUE(showTrace);
  EXPECT_EQ(pcm.Screen(), screen);
  EXPECT_EQ(pcm.Attributes(), attributes);
  EXPECT_EQ(pc::M().heapFree, heap);
  // Enter has no closing sequence, so no simulated time passes; Esc takes 1700 ms.
  EXPECT_EQ(pcm.ElapsedMs(), 0);
  EXPECT_TRUE(pcm.SpeakerLog().empty());
  // White on black, the normal cursor behind the prompt.
  EXPECT_EQ(CurrentAttribute(), 0x0F);
  EXPECT_TRUE(pcm.CursorVisible());
  EXPECT_EQ(pcm.CursorX(), 48);
  EXPECT_EQ(pcm.CursorY(), 22);
}

TEST(TraceWindow, EscFlashesBeepsAndTurnsTracingOff) {
  // "[Esc]" at screen (19, 20) while the sequence runs: yellow during the beep, black on light
  // grey for half a second, then white on black until the window closes at 1.7 s.
  const struct {
    // The beep ends at 450 ms and the grey flash at 950 ms, so these moments fall inside the
    // stages and not on their edges.
    int64_t atMs;
    uint8_t attribute;
  } stages[] = {{200, 0x0E}, {700, 0x70}, {1200, 0x0F}, {1600, 0x0F}};
  for (const auto& stage : stages) {
    HeadlessMachine pcm;
    MenuScreen(pcm);
    pcm.Type("\x1b");
    // The limit stops the run part-way through the closing sequence, before the call can restore
    // the screen or clear the flag. Each stage needs a fresh machine for that reason.
    pcm.SetTimeLimitMs(stage.atMs);
    bool showTrace = true;
    pcm.Run([&] { ShowInternalOps('+', 5, 3, showTrace); });
    EXPECT_EQ(pcm.Text(19, 20, 5), "[Esc]") << stage.atMs;
    EXPECT_EQ(pcm.AttrAt(19, 20), stage.attribute) << stage.atMs;
    EXPECT_FALSE(pcm.CursorVisible()) << stage.atMs;
    EXPECT_TRUE(showTrace) << stage.atMs;  // turned off at the very end
  }

  HeadlessMachine pcm;
  MenuScreen(pcm);
  const std::string screen = pcm.Screen();
  const std::string attributes = pcm.Attributes();
  pcm.Type("\x1b");
  bool showTrace = true;
  const auto r = pcm.Run([&] { ShowInternalOps('X', -12, -12, showTrace); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_FALSE(showTrace);
  EXPECT_EQ(pcm.ElapsedMs(), 1700);
  // One event starts the tone and a second, with 0 Hz, silences it 450 ms later.
  ASSERT_EQ(pcm.SpeakerLog().size(), 2u);
  EXPECT_EQ(pcm.SpeakerLog()[0].atNs, 0);
  EXPECT_EQ(pcm.SpeakerLog()[0].hz, 450);
  EXPECT_EQ(pcm.SpeakerLog()[1].atNs, 450'000'000);
  EXPECT_EQ(pcm.SpeakerLog()[1].hz, 0);
  EXPECT_EQ(pcm.Screen(), screen);
  EXPECT_EQ(pcm.Attributes(), attributes);
  // Yellow on black, the cursor hidden on the window's (17, 18).
  EXPECT_EQ(CurrentAttribute(), 0x0E);
  EXPECT_FALSE(pcm.CursorVisible());
  // The window's origin is screen cell (3, 3), so its coordinates are two less than the screen's:
  // 17 + 2 = 19 and 18 + 2 = 20.
  EXPECT_EQ(pcm.CursorX(), 19);
  EXPECT_EQ(pcm.CursorY(), 20);
}

}  // namespace
