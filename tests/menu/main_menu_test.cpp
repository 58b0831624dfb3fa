#include "menu/main_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arith/flags.h"
#include "menu/screen_grid.h"
#include "platform/headless/headless.h"
#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/mouse.h"

namespace {

using menu_test::Capture;
using menu_test::ExpectScreen;
using menu_test::ScreenGrid;
using Outcome = pc::HeadlessMachine::Outcome;

constexpr uint8_t kWhiteOnBlack = 0x0F, kGreenOnBlack = 0x02;

ScreenGrid BlankScreen() {
  ScreenGrid g;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      g.ch[row - 1][column - 1] = ' ';
      g.attr[row - 1][column - 1] = 0x07;
    }
  }
  return g;
}

// The menu as it is drawn, over a screen cleared in the start-up attribute (light grey on
// black), in screen coordinates.
ScreenGrid MenuScreen() {
  ScreenGrid g = BlankScreen();
  g.Frame(2, 2, 79, 23, 0x1F);
  g.Frame(17, 5, 57, 20, 0x0E);
  g.Put(3, 3, " Calculadora Básica...Usando Ensamblador...Versión [3.0] ", 0x70);
  g.Put(28, 5, " Menu de Opciones ", kGreenOnBlack);
  g.Put(22, 7, "[1] = Suma ", kWhiteOnBlack);
  g.Put(22, 9, "[2] = Resta ", kWhiteOnBlack);
  g.Put(22, 11, "[3] = Producto ", kWhiteOnBlack);
  g.Put(22, 13, "[4] = Division ", kWhiteOnBlack);
  g.Put(22, 15, "[Esc] = Salir ", kWhiteOnBlack);
  g.Put(4, 22, "[F1]=Formula Suma  [F2]=Formula Resta  [F3]=Formula Producto [F4]=Acerca",
        kGreenOnBlack);
  g.Put(29, 17, "[ ]", kWhiteOnBlack);
  return g;
}

// The menu after a help window: the box rewritten as "[ ] " in white on black.
ScreenGrid MenuAfterHelp() {
  ScreenGrid g = MenuScreen();
  g.Put(29, 17, "[ ] ", kWhiteOnBlack);
  return g;
}

// The menu after an operation screen: the digit in the box blanked in the attribute the
// screen left, the start-up one.
ScreenGrid MenuAfterOperation() {
  ScreenGrid g = MenuScreen();
  g.Put(30, 17, " ", 0x07);
  return g;
}

// The flags as a previous screen may have left them, and a key that is in no menu entry.
void Dirty() {
  SumOk = DifferenceOk = ProductOk = ShowTrace = false;
  MenuKey = 'x';
}

bool AllFlagsTrue() {
  return SumOk && DifferenceOk && ProductOk && ShowTrace;
}

// Leaving an operation screen: an empty first number, S to leave the dialog, N to repeat.
constexpr const char* kLeaveOperation = "\rSN";

TEST(MainMenu, DrawsItsScreenAndWaitsInTheSelectionBox) {
  pc::HeadlessMachine pcm;
  pc::M().console.checkBreak = true;
  pc::M().extendedBreak = true;
  Dirty();
  const auto r = pcm.Run(MainMenu);
  ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
  ExpectScreen(pcm, MenuScreen());
  EXPECT_EQ(pcm.CursorX(), 30);
  EXPECT_EQ(pcm.CursorY(), 17);
  EXPECT_TRUE(pcm.CursorVisible());
  const pc::ConsoleState& con = pc::M().console;
  EXPECT_EQ(con.left, 3);
  EXPECT_EQ(con.top, 3);
  EXPECT_EQ(con.right, 78);
  EXPECT_EQ(con.bottom, 22);
  EXPECT_FALSE(con.checkBreak);
  EXPECT_FALSE(pc::M().extendedBreak);
  EXPECT_TRUE(pc::MousePointerVisible());
  EXPECT_TRUE(AllFlagsTrue());
  EXPECT_EQ(MenuKey, 0);
  EXPECT_TRUE(pcm.SpeakerLog().empty());
}

// What a choice opens, told by a text of its screen (screen coordinates).
struct Opened {
  const char* name;
  int column, row;
  const char* text;
  bool operation;
};
const Opened kSum{"sum", 4, 4, " Suma de dos numeros", true};
const Opened kDifference{"difference", 4, 4, " Resta de dos numeros", true};
const Opened kProduct{"product", 4, 4, " Producto de dos numeros", true};
const Opened kQuotient{"quotient", 4, 4, " Division de dos numeros", true};
const Opened kSumListing{"F1", 16, 8, "Function Suma(i,j:Integer):Integer; assembler;", false};
const Opened kDifferenceListing{"F2", 16, 8, "Function Resta(i,j:Integer):Integer; assembler;",
                                false};
const Opened kProductListing{"F3", 16, 8, "Function Producto(i:Integer):Integer; assembler;",
                             false};
const Opened kAbout{"F4", 16, 6, "             Calculadora Básica", false};

void ExpectOpened(const pc::HeadlessMachine& pcm, const Opened& screen) {
  EXPECT_EQ(
      pcm.Text(screen.column, screen.row, static_cast<int>(pc::Utf8ToCp437(screen.text).size())),
      screen.text)
      << "expected the " << screen.name << " screen:\n"
      << pcm.Screen();
}

// Each key in its plain and its extended form opens its screen, with every flag true when
// the screen starts; an operation sounds 450 Hz for 250 ms and starts after a 250 ms flash,
// a help window starts after a silent 100 ms flash.
TEST(MainMenu, EachKeyOpensItsScreenWithAllFlagsTrue) {
  struct Case {
    std::vector<pc::Key> keys;
    Opened opens;
  };
  auto plain = [](char c) { return pc::KeyForChar(static_cast<uint8_t>(c)); };
  const Case cases[] = {
      {{plain('1')}, kSum},
      {{pc::AltKey('n')}, kSum},  // 0, 49
      {{plain('2')}, kDifference},
      {{pc::ExtendedKey(50)}, kDifference},
      {{plain('3')}, kProduct},
      {{pc::ExtendedKey(51)}, kProduct},
      {{plain('4')}, kQuotient},
      {{pc::ExtendedKey(52)}, kQuotient},
      {{pc::ExtendedKey(pc::scan::kF1)}, kSumListing},
      {{plain(';')}, kSumListing},
      {{pc::ExtendedKey(pc::scan::kF2)}, kDifferenceListing},
      {{plain('<')}, kDifferenceListing},
      {{pc::ExtendedKey(pc::scan::kF3)}, kProductListing},
      {{plain('=')}, kProductListing},
      {{pc::ExtendedKey(pc::scan::kF4)}, kAbout},
      {{plain('>')}, kAbout},
      // Keys outside the menu come first and change nothing.
      {{plain('a'), plain('\r'), plain('\x03'), pc::ExtendedKey(pc::scan::kF5), plain('1')}, kSum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opens.name) + " from key " + std::to_string(c.keys.back().ch) + "/" +
                 std::to_string(c.keys.back().scan));
    pc::HeadlessMachine pcm;
    for (const pc::Key& key : c.keys) {
      pcm.Press(key);
    }
    Dirty();
    const auto r = pcm.Run(MainMenu);
    ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
    ExpectOpened(pcm, c.opens);
    EXPECT_TRUE(AllFlagsTrue());
    EXPECT_FALSE(pc::MousePointerVisible());
    if (c.opens.operation) {
      ASSERT_EQ(pcm.SpeakerLog().size(), 2u);
      EXPECT_EQ(pcm.SpeakerLog()[0].hz, 450);
      EXPECT_EQ(pcm.SpeakerLog()[1].hz, 0);
      EXPECT_EQ(pcm.SpeakerLog()[1].atNs - pcm.SpeakerLog()[0].atNs, 250'000'000);
      EXPECT_EQ(pcm.ElapsedMs(), 500);
    } else {
      EXPECT_TRUE(pcm.SpeakerLog().empty());
      EXPECT_EQ(pcm.ElapsedMs(), 100);
    }
  }
}

// A later screen starts with every flag true, whatever the one before left: Esc in the trace
// window switches tracing off for the rest of that sum.
TEST(MainMenu, SetsTheFlagsAgainForEveryScreen) {
  pc::HeadlessMachine pcm;
  pcm.Type("1");
  pcm.Type("2\r3\r");
  pcm.Type("\x1b");  // the trace window of 2 + 3
  pcm.Type("\rN");   // the results, then no repeat
  pcm.Type("2");
  Dirty();
  const auto r = pcm.Run(MainMenu);
  ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
  ExpectOpened(pcm, kDifference);
  EXPECT_TRUE(AllFlagsTrue());
}

// The pointer's cell and buttons, with a key typed first that is in no menu entry: a poll
// that sees a click ends its cycle, which sets MenuKey back to 0, even when the click lies
// on no label; a click the poll ignores leaves the key in MenuKey.
TEST(MainMenu, AClickOnALabelWithOneButtonChoosesIt) {
  enum class Then { Opens, Leaves, EndsCycle, Ignored };
  struct Case {
    const char* what;
    int column, row, buttons;
    Then then;
    Opened opens;
  };
  const Case cases[] = {
      {"left on [", 22, 7, 1, Then::Opens, kSum},
      {"right on 1", 23, 7, 2, Then::Opens, kSum},
      {"left on ]", 24, 7, 1, Then::Opens, kSum},
      {"[2]", 23, 9, 1, Then::Opens, kDifference},
      {"[3]", 24, 11, 2, Then::Opens, kProduct},
      {"[4]", 22, 13, 1, Then::Opens, kQuotient},
      {"[F1]", 4, 22, 1, Then::Opens, kSumListing},
      {"[F1] last cell", 7, 22, 2, Then::Opens, kSumListing},
      {"[F2]", 23, 22, 1, Then::Opens, kDifferenceListing},
      {"[F3]", 46, 22, 1, Then::Opens, kProductListing},
      {"[F4]", 68, 22, 2, Then::Opens, kAbout},
      {"[Esc] first cell", 22, 15, 1, Then::Leaves, {}},
      {"[Esc] last cell", 26, 15, 2, Then::Leaves, {}},
      {"both buttons on [1]", 23, 7, 3, Then::Ignored, {}},
      {"middle button on [1]", 23, 7, 4, Then::Ignored, {}},
      {"no button on [1]", 23, 7, 0, Then::Ignored, {}},
      {"the = of [1] = Suma", 26, 7, 1, Then::EndsCycle, {}},
      {"the blank left of [F2]", 22, 22, 1, Then::EndsCycle, {}},
      {"[F1]'s column, [1]'s row", 5, 7, 1, Then::EndsCycle, {}},
      {"the = of [Esc] = Salir", 28, 15, 1, Then::Ignored, {}},
      {"the S of Suma", 28, 7, 1, Then::Ignored, {}},
      {"the row under [1]", 23, 8, 1, Then::Ignored, {}},
      {"the box", 30, 17, 1, Then::Ignored, {}},
      {"the screen's corner", 1, 1, 2, Then::Ignored, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::HeadlessMachine pcm;
    pcm.Type("a");
    pcm.Mouse(c.column, c.row, c.buttons);
    pcm.Mouse(c.column, c.row, 0);
    Dirty();
    const auto r = pcm.Run(MainMenu);
    switch (c.then) {
      case Then::Opens:
        ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
        ExpectOpened(pcm, c.opens);
        break;
      case Then::Leaves:
        EXPECT_EQ(r.outcome, Outcome::Returned);
        EXPECT_EQ(MenuKey, 27);
        EXPECT_EQ(pcm.ElapsedMs(), 1450) << "the tone and the flash of [Esc]";
        break;
      case Then::EndsCycle:
      case Then::Ignored:
        ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
        ExpectScreen(pcm, MenuScreen());
        EXPECT_EQ(MenuKey, c.then == Then::EndsCycle ? 0 : 'A');
        EXPECT_TRUE(pc::MousePointerVisible());
        EXPECT_TRUE(pcm.SpeakerLog().empty());
        break;
    }
  }
}

// A press is answered in the poll that reads it, without waiting for what comes after it: the
// release, a motion report or a key. Mouse events arrive one a wait, as a host hands them on.
TEST(MainMenu, AClickIsTakenOnThePress) {
  struct Event {
    int64_t atMs;
    int column, row, buttons;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"a left press with no release", {{100, 23, 7, 1}}},
      {"a right button held", {{100, 23, 7, 2}}},
      {"a press after a motion report", {{40, 22, 7, 0}, {100, 23, 7, 1}}},
      {"a release a minute late", {{100, 23, 7, 1}, {60'100, 23, 7, 0}}},
      {"a press and its release in one read", {{100, 23, 7, 1}, {100, 23, 7, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::HeadlessMachine pcm;
    for (const Event& e : c.events) {
      pcm.MouseAt(e.atMs, e.column, e.row, e.buttons);
    }
    Dirty();
    const auto r = pcm.Run(MainMenu);
    ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
    ExpectOpened(pcm, kSum);
    EXPECT_EQ(pcm.SpeakerLog().empty() ? -1 : pcm.SpeakerLog()[0].atNs, 100'000'000)
        << "the tone of [1], at the press";
  }
  // Both states of a press and release that came together are seen: the release too, by the
  // time the sum screen waits for its first number.
  pc::HeadlessMachine pcm;
  pcm.MouseAt(100, 23, 7, 1);
  pcm.MouseAt(100, 23, 7, 0);
  pcm.Run(MainMenu);
  EXPECT_TRUE(pcm.ScriptEmpty());
  EXPECT_EQ(pc::M().mouse.buttons, 0);
}

// The poll sleeps again once it has had a pass for every state of the driver: a motion report
// away from every label costs one wait, and the next pass waits for input.
TEST(MainMenu, AfterAMotionReportThePollSleepsAgain) {
  pc::HeadlessMachine pcm;
  pcm.MouseAt(40, 40, 3, 0);
  Dirty();
  const auto r = pcm.Run(MainMenu);
  ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
  ExpectScreen(pcm, MenuScreen());
  EXPECT_EQ(pcm.Waits(), 2);
  EXPECT_EQ(pcm.LastWaitDeadlineNs(), pc::kForever);
}

// The dispatch tries the entries in order, each on its key or on the pointer resting over
// its label: a key typed while the pointer rests on an earlier entry runs that entry.
TEST(MainMenu, APointerRestingOnAnEarlierLabelWinsOverTheKey) {
  struct Case {
    const char* what;
    int column, row;
    const char* key;
    bool leaves;
    Opened opens;
  };
  const Case cases[] = {
      {"3 over [1]", 23, 7, "3", false, kSum},
      {"Esc over [1]", 23, 7, "\x1b", false, kSum},
      {"F1 over [4]", 23, 13, ";", false, kQuotient},
      {"1 over [Esc]", 24, 15, "1", false, kSum},
      {"Esc over [F4]", 66, 22, "\x1b", false, kAbout},
      {"Esc over the = of [1]", 26, 7, "\x1b", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::HeadlessMachine pcm;
    pcm.Mouse(c.column, c.row, 0);
    pcm.Type(c.key);
    Dirty();
    const auto r = pcm.Run(MainMenu);
    if (c.leaves) {
      EXPECT_EQ(r.outcome, Outcome::Returned);
    } else {
      ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
      ExpectOpened(pcm, c.opens);
    }
  }
}

TEST(MainMenu, WithoutAMouseOnlyKeysChoose) {
  pc::Options o;
  o.mouse = false;
  pc::HeadlessMachine pcm(o);
  pcm.Mouse(23, 7, 1);
  pcm.Mouse(23, 7, 0);
  Dirty();
  auto r = pcm.Run(MainMenu);
  ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
  ExpectScreen(pcm, MenuScreen());
  EXPECT_FALSE(pc::MousePointerVisible());

  pcm.Type("1");
  r = pcm.Run(MainMenu);
  ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
  ExpectOpened(pcm, kSum);
}

// Back from a screen, the menu is as it was but for the selection box; the product listing
// runs inside a copy of the menu's own, so two copies are held while it is open.
TEST(MainMenu, ComesBackFromEachScreenAsItWas) {
  struct Case {
    const char* name;
    std::vector<pc::Key> keys;
    int copiesWhileOpen;  // the menu's and the windows'
    const char* close;
    ScreenGrid (*expected)();
  };
  auto typed = [](const char* text) {
    std::vector<pc::Key> keys;
    for (const char* p = text; *p != 0; ++p) {
      keys.push_back(pc::KeyForChar(static_cast<uint8_t>(*p)));
    }
    return keys;
  };
  const pc::Key f1 = pc::ExtendedKey(pc::scan::kF1), f2 = pc::ExtendedKey(pc::scan::kF2),
                f3 = pc::ExtendedKey(pc::scan::kF3), f4 = pc::ExtendedKey(pc::scan::kF4);
  const Case cases[] = {
      {"sum", typed("1"), 1, kLeaveOperation, MenuAfterOperation},
      {"quotient", typed("4"), 1, kLeaveOperation, MenuAfterOperation},
      {"F1", {f1}, 1, "\r", MenuAfterHelp},
      {"F2", {f2}, 1, "\r", MenuAfterHelp},
      {"F3", {f3}, 2, "\r", MenuAfterHelp},
      {"F4", {f4}, 1, "\r", MenuAfterHelp},
      {"F1 after the sum", typed("1\rSN;"), 1, "\r", MenuAfterHelp},
      {"the sum after F3",
       {f3, pc::KeyForChar('\r'), pc::KeyForChar('1')},
       1,
       kLeaveOperation,
       [] {
         ScreenGrid g = MenuAfterHelp();
         g.Put(30, 17, " ", 0x07);
         return g;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::HeadlessMachine pcm;
    const int32_t freeBytes = pc::M().heapFree;
    for (const pc::Key& key : c.keys) {
      pcm.Press(key);
    }
    Dirty();
    auto r = pcm.Run(MainMenu);
    ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
    EXPECT_EQ(pc::M().heapFree, freeBytes - 4000 * c.copiesWhileOpen);

    pc::HeadlessMachine back;
    for (const pc::Key& key : c.keys) {
      back.Press(key);
    }
    back.Type(c.close);
    r = back.Run(MainMenu);
    ASSERT_EQ(r.outcome, Outcome::WaitingForInput);
    ExpectScreen(back, c.expected());
    EXPECT_EQ(back.CursorX(), 30);
    EXPECT_EQ(back.CursorY(), 17);
    EXPECT_TRUE(back.CursorVisible());
    EXPECT_EQ(pc::M().heapFree, freeBytes);
    EXPECT_TRUE(pc::MousePointerVisible());
  }
}

// However the user leaves, the menu returns with the whole screen as the window, cleared in
// the start-up attribute, the cursor hidden at (1,1) and the pointer hidden, after 450 Hz for
// 450 ms and the two half-second flashes of [Esc].
TEST(MainMenu, LeavesTheSameWayByKeyAndByClick) {
  struct Case {
    const char* what;
    bool click;
    pc::Key key;
  };
  const Case cases[] = {
      {"Esc", false, pc::KeyForChar(27)},
      {"extended 27", false, pc::ExtendedKey(27)},
      {"click on [Esc]", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::HeadlessMachine pcm;
    if (c.click) {
      pcm.Mouse(24, 15, 1);
      pcm.Mouse(24, 15, 0);
    } else {
      pcm.Press(c.key);
    }
    Dirty();
    const auto r = pcm.Run(MainMenu);
    ASSERT_EQ(r.outcome, Outcome::Returned);
    EXPECT_EQ(MenuKey, 27);
    const pc::ConsoleState& con = pc::M().console;
    EXPECT_EQ(con.left, 1);
    EXPECT_EQ(con.top, 1);
    EXPECT_EQ(con.right, 80);
    EXPECT_EQ(con.bottom, 25);
    EXPECT_EQ(con.attribute, con.startupAttribute);
    ExpectScreen(pcm, BlankScreen());
    EXPECT_EQ(pcm.CursorX(), 1);
    EXPECT_EQ(pcm.CursorY(), 1);
    EXPECT_FALSE(pcm.CursorVisible());
    EXPECT_FALSE(pc::MousePointerVisible());
    ASSERT_EQ(pcm.SpeakerLog().size(), 2u);
    EXPECT_EQ(pcm.SpeakerLog()[0].hz, 450);
    EXPECT_EQ(pcm.SpeakerLog()[1].hz, 0);
    EXPECT_EQ(pcm.SpeakerLog()[1].atNs - pcm.SpeakerLog()[0].atNs, 450'000'000);
    EXPECT_EQ(pcm.ElapsedMs(), 1450);
  }
}

}  // namespace
