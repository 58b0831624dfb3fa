/*
 * Drives ReadOperands, the dialog that asks for two numbers, with scripted keys on a headless PC,
 * and checks what the screen, cursor, speaker and results then hold. A test queues keys, runs the
 * dialog through RunDialog and looks at the outcome: Returned when the dialog ended,
 * WaitingForInput when it wanted a key and none was left. The Expect helpers describe the screens
 * it can be waiting on, in window coordinates. Each RunDialog call enters the dialog at its first
 * prompt, so a second run on the same machine needs the whole key script typed again.
 */
#include "ops/operands.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/console.h"
#include "platform/headless/headless.h"
#include "platform/pc/keyboard.h"

namespace {

using pc::HeadlessMachine;
using Outcome = HeadlessMachine::Outcome;

// The dialog runs in the main menu's text window: screen columns 3 to 78, rows 3 to 22, so a
// window position is two less than its screen position in each direction.
constexpr int kOffset = 2;
constexpr uint8_t kStartup = 0x07;  // light grey on black, as the machine boots
// The window is 78 - 3 + 1 = 76 columns wide.
const std::string kBlankRow(76, ' ');

// The start values lie outside the accepted range of -32766 to 32766, so a result the dialog did
// not write cannot pass for a typed number.
struct Dialog {
  int32_t first = 999999;
  int32_t second = 999999;
  bool proceed = false;
};

// Window and attribute are set first because the dialog draws in the current window. Results
// arrive in d by reference, so a number already accepted can be read even when the run stops
// waiting for a key.
HeadlessMachine::Result RunDialog(HeadlessMachine& pcm, Dialog& d) {
  return pcm.Run([&] {
    SetWindow(3, 3, 78, 22);
    RestoreStartupAttribute();
    ReadOperands(d.first, d.second, " Suma de dos numeros", d.proceed);
  });
}

// Window cell (1,1) is screen cell (3,3). The length counts cells, not bytes: a frame character is
// one cell but several bytes of UTF-8.
std::string WindowText(const HeadlessMachine& pcm, int column, int row, int length) {
  return pcm.Text(column + kOffset, row + kOffset, length);
}

std::string Blanks(int n) {
  return std::string(n, ' ');
}

void ExpectCursorAt(const HeadlessMachine& pcm, int column, int row) {
  EXPECT_EQ(pcm.CursorX(), column + kOffset);
  EXPECT_EQ(pcm.CursorY(), row + kOffset);
  EXPECT_TRUE(pcm.CursorVisible());
}

// The dialog waits for the first number on a clean row, the second prompt not shown.
void ExpectAskingFirst(const HeadlessMachine& pcm) {
  // The 22 cells are the blank column 1, the 20 characters of the title and one blank after it.
  EXPECT_EQ(WindowText(pcm, 1, 2, 22), "  Suma de dos numeros ");
  EXPECT_EQ(WindowText(pcm, 1, 5, 28), "  Inserta el primer numero: ");
  // The prompt fills columns 1 to 28, so typing starts at 29 and 76 - 28 = 48 cells remain to the
  // window's edge.
  EXPECT_EQ(WindowText(pcm, 29, 5, 48), Blanks(48));
  EXPECT_EQ(WindowText(pcm, 1, 6, 76), kBlankRow);
  EXPECT_EQ(WindowText(pcm, 1, 7, 76), kBlankRow);
  EXPECT_EQ(WindowText(pcm, 1, 11, 76), kBlankRow);  // no pop-up
  ExpectCursorAt(pcm, 29, 5);
}

// The dialog waits for the second number, the first still shown.
void ExpectAskingSecond(const HeadlessMachine& pcm, const std::string& firstTyped) {
  // One cell more than the typed text is read, so a leftover character right behind it would show.
  EXPECT_EQ(WindowText(pcm, 29, 5, static_cast<int>(firstTyped.size()) + 1), firstTyped + " ");
  EXPECT_EQ(WindowText(pcm, 1, 7, 29), "  Inserta el segundo numero: ");
  // This prompt is one character longer than the first, which moves the typing to column 30 and
  // leaves 47 cells.
  EXPECT_EQ(WindowText(pcm, 30, 7, 47), Blanks(47));
  EXPECT_EQ(WindowText(pcm, 1, 8, 76), kBlankRow);
  EXPECT_EQ(WindowText(pcm, 1, 11, 76), kBlankRow);
  ExpectCursorAt(pcm, 30, 7);
}

// The frame spans columns 15 to 50. Both text lines fill the 32 cells from 17 to 48, which leaves
// the cursor at 49. Attribute 0x0E is yellow on black, 0x4E yellow on red.
void ExpectRangePopUp(const HeadlessMachine& pcm) {
  EXPECT_EQ(WindowText(pcm, 15, 10, 1), "╔");
  EXPECT_EQ(WindowText(pcm, 50, 13, 1), "╝");
  EXPECT_EQ(pcm.AttrAt(15 + kOffset, 10 + kOffset), 0x0E);
  EXPECT_EQ(WindowText(pcm, 17, 11, 32), " Rango permitido: [-32766,32766]");
  EXPECT_EQ(WindowText(pcm, 17, 12, 32), " Pulse [Enter] Para Continuar...");
  EXPECT_EQ(pcm.AttrAt(17 + kOffset, 11 + kOffset), 0x4E);
  EXPECT_EQ(pcm.AttrAt(48 + kOffset, 12 + kOffset), 0x4E);
  ExpectCursorAt(pcm, 49, 12);
}

void ExpectExitPopUp(const HeadlessMachine& pcm) {
  EXPECT_EQ(WindowText(pcm, 15, 10, 1), "╔");
  EXPECT_EQ(WindowText(pcm, 57, 12, 1), "╝");
  EXPECT_EQ(pcm.AttrAt(57 + kOffset, 12 + kOffset), 0x0E);
  // 38 cells from column 17 end at 54, so the answer is awaited at 55.
  EXPECT_EQ(WindowText(pcm, 17, 11, 38), " Deseas Salir de este Módulo?...[S/N] ");
  EXPECT_EQ(pcm.AttrAt(17 + kOffset, 11 + kOffset), 0x4E);
  ExpectCursorAt(pcm, 55, 11);
}

void ExpectWindowCleared(const HeadlessMachine& pcm) {
  for (int row = 1; row <= 20; ++row) {
    EXPECT_EQ(WindowText(pcm, 1, row, 76), kBlankRow) << "row " << row;
    for (int column = 1; column <= 76; ++column) {
      // ASSERT leaves this helper at the first wrong attribute instead of reporting up to 20 x 76
      // = 1520 cells.
      ASSERT_EQ(pcm.AttrAt(column + kOffset, row + kOffset), kStartup);
    }
  }
}

TEST(OperandDialog, PromptsStandOnTheirRowsAndTypingStartsRightAfterEach) {
  HeadlessMachine pcm;
  Dialog d;
  EXPECT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  ExpectAskingFirst(pcm);
  EXPECT_EQ(pcm.AttrAt(2 + kOffset, 5 + kOffset), kStartup);

  pcm.Type("12\r");
  EXPECT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  ExpectAskingSecond(pcm, "12");

  pcm.Type("12\r-4\r");
  EXPECT_EQ(RunDialog(pcm, d).outcome, Outcome::Returned);
  EXPECT_TRUE(d.proceed);
  EXPECT_EQ(d.first, 12);
  EXPECT_EQ(d.second, -4);
  EXPECT_TRUE(pcm.SpeakerLog().empty());
}

TEST(OperandDialog, TypedTextIsAcceptedAskedForAgainOrRefusedAsOutOfRange) {
  enum Kind { kAccepted, kAskedAgain, kOutOfRange };
  struct Case {
    const char* text;
    Kind kind;
    int32_t value;
  };
  // Conversion comes before the range check. 3000000000 does not fit in 32 bits, so it counts as
  // no number and is asked for again silently; -2147483648 just fits and is refused for its range.
  // A $ starts a hexadecimal number: $FFFFFFFF sets all 32 bits and is -1, while $FFFF is 65535
  // and out of range. Blanks may stand before a number but not after it.
  const Case cases[] = {
      {" 42", kAccepted, 42},         {"+42", kAccepted, 42},      {"-0", kAccepted, 0},
      {"007", kAccepted, 7},          {"$7FFE", kAccepted, 32766}, {"$ff", kAccepted, 255},
      {"$FFFFFFFF", kAccepted, -1},   {"32766", kAccepted, 32766}, {"-32766", kAccepted, -32766},
      {"42 ", kAskedAgain, 0},        {"12.5", kAskedAgain, 0},    {"1e3", kAskedAgain, 0},
      {"--5", kAskedAgain, 0},        {"- 5", kAskedAgain, 0},     {"-", kAskedAgain, 0},
      {"$", kAskedAgain, 0},          {"   ", kAskedAgain, 0},     {"doce", kAskedAgain, 0},
      {"3000000000", kAskedAgain, 0}, {"32767", kOutOfRange, 0},   {"-32767", kOutOfRange, 0},
      {"40000", kOutOfRange, 0},      {"$FFFF", kOutOfRange, 0},   {"-2147483648", kOutOfRange, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HeadlessMachine pcm;
    Dialog d;
    pcm.Type(std::string(c.text) + "\r");
    if (c.kind == kAccepted) {
      // A second number lets the dialog finish, so the first can be checked on a run that
      // returned.
      pcm.Type("0\r");
      ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::Returned);
      EXPECT_TRUE(d.proceed);
      EXPECT_EQ(d.first, c.value);
      EXPECT_EQ(d.second, 0);
    } else if (c.kind == kAskedAgain) {
      ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
      ExpectAskingFirst(pcm);
      EXPECT_TRUE(pcm.SpeakerLog().empty());
    } else {
      // No key follows the refused entry, so the pop-up is still open when the run stops.
      ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
      ExpectRangePopUp(pcm);
    }
  }
}

TEST(OperandDialog, RangePopUpBeepsWaitsForEnterAndTheSameNumberIsAskedAgain) {
  HeadlessMachine pcm;
  Dialog d;
  // x, F1 and Esc are queued behind the Enter that submits 40000, so the pop-up receives them and
  // must still stand afterwards.
  pcm.Type("40000\rx");
  pcm.Press(pc::ExtendedKey(pc::scan::kF1));
  pcm.Type("\x1b");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  ExpectRangePopUp(pcm);
  const auto& log = pcm.SpeakerLog();
  // One beep makes two entries: the tone, then 0 Hz for silence 500,000,000 ns, half a second,
  // later.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].hz, 450);
  EXPECT_EQ(log[1].hz, 0);
  EXPECT_EQ(log[1].atNs - log[0].atNs, 500'000'000);

  // Enter: the first number again, from a cleared window.
  HeadlessMachine again;
  // The second Enter answers the pop-up.
  again.Type("40000\r\r");
  ASSERT_EQ(RunDialog(again, d).outcome, Outcome::WaitingForInput);
  ExpectAskingFirst(again);

  // An out-of-range second number asks for the second alone, the first kept.
  HeadlessMachine second;
  second.Type("5\r-40000\r\r");
  ASSERT_EQ(RunDialog(second, d).outcome, Outcome::WaitingForInput);
  ExpectAskingSecond(second, "5");
  second.Type("5\r-40000\r\r-3\r");
  ASSERT_EQ(RunDialog(second, d).outcome, Outcome::Returned);
  EXPECT_EQ(d.first, 5);
  EXPECT_EQ(d.second, -3);
}

TEST(OperandDialog, SecondTextThatIsNoNumberIsAskedForAgainSilently) {
  HeadlessMachine pcm;
  Dialog d;
  pcm.Type("12\r1,5\r");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  ExpectAskingSecond(pcm, "12");
  EXPECT_TRUE(pcm.SpeakerLog().empty());
  pcm.Type("12\r1,5\r7\r");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::Returned);
  EXPECT_EQ(d.first, 12);
  EXPECT_EQ(d.second, 7);
}

TEST(OperandDialog, EmptyLineOpensTheExitPopUpWhichIgnoresOtherKeys) {
  HeadlessMachine pcm;
  Dialog d;
  pcm.Type("\r");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  ExpectExitPopUp(pcm);
  const auto& log = pcm.SpeakerLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].hz, 1000);
  EXPECT_EQ(log[1].atNs - log[0].atNs, 500'000'000);

  // Enter, letters, digits, Space and keys without a character whose scan codes are no S or N.
  HeadlessMachine busy;
  // The first Enter submits the empty line and opens the pop-up; the second is already a key it
  // must ignore.
  busy.Type("\r\rxy1 ");
  // For a key without a character the pop-up takes the scan code as a character code. These are
  // 59, 72, 75 and 81, while S is 83 and N is 78.
  for (uint8_t scan : {pc::scan::kF1, pc::scan::kUp, pc::scan::kLeft, pc::scan::kPageDown}) {
    busy.Press(pc::ExtendedKey(scan));
  }
  ASSERT_EQ(RunDialog(busy, d).outcome, Outcome::WaitingForInput);
  ExpectExitPopUp(busy);
}

TEST(OperandDialog, LeavingTakesAnEmptyLineAndSEscOrTheDeleteKey) {
  struct Case {
    const char* name;
    pc::Key key;
  };
  const Case leaveKeys[] = {{"s", pc::KeyForChar('s')},
                            {"S", pc::KeyForChar('S')},
                            {"Esc", pc::KeyForChar(27)},
                            {"Delete (scan code 83, an S)", pc::ExtendedKey(pc::scan::kDelete)}};
  for (const Case& c : leaveKeys) {
    // The empty string queues nothing, so the exit is tried at the first prompt; "12\r" moves it
    // to the second.
    for (const char* before : {"", "12\r"}) {
      SCOPED_TRACE(std::string(c.name) + (*before ? ", at the second number" : ""));
      HeadlessMachine pcm;
      Dialog d;
      pcm.Type(before);
      pcm.Type("\r");
      pcm.Press(c.key);
      ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::Returned);
      EXPECT_FALSE(d.proceed);
      ExpectWindowCleared(pcm);
    }
  }
}

TEST(OperandDialog, StayingWithNAsksTheSameNumberAgain) {
  HeadlessMachine pcm;
  Dialog d;
  pcm.Type("\rn");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  ExpectAskingFirst(pcm);

  // Empty line, N, 12 accepted at the first prompt, then another empty line and n at the second.
  pcm.Type("\rN12\r\rn");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  ExpectAskingSecond(pcm, "12");
  // The first number is stored as soon as it is accepted, before the dialog returns.
  EXPECT_EQ(d.first, 12);

  pcm.Type("\rN12\r\rn-4\r");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::Returned);
  EXPECT_TRUE(d.proceed);
  EXPECT_EQ(d.first, 12);
  EXPECT_EQ(d.second, -4);
}

TEST(OperandDialog, EscWhileTypingErasesTheEntryAndDoesNotLeave) {
  HeadlessMachine pcm;
  Dialog d;
  pcm.Type("123\x1b");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  ExpectAskingFirst(pcm);
  // The literal is split after each \x1b because a hex escape takes in all hex digits that follow:
  // "\x1b7" would be read as one character. The entries left are 7 and 2.
  pcm.Type(
      "123\x1b"
      "7\r1\x1b"
      "2\r");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::Returned);
  EXPECT_TRUE(d.proceed);
  EXPECT_EQ(d.first, 7);
  EXPECT_EQ(d.second, 2);
  EXPECT_TRUE(pcm.SpeakerLog().empty());
}

// The refused pairs add up to 32768 or -32768. Both are the 16-bit word 0x8000, which reads as
// -32768, although each number alone is in range.
TEST(OperandDialog, PairWhoseRegisterSumWrapsToTheLimitStartsOverFromTheFirst) {
  struct Pair {
    int32_t first, second;
  };
  const Pair refused[] = {{16384, 16384}, {-16384, -16384}, {32766, 2}, {2, 32766}, {-2, -32766}};
  for (const Pair& p : refused) {
    SCOPED_TRACE(std::to_string(p.first) + " and " + std::to_string(p.second));
    const std::string keys = std::to_string(p.first) + "\r" + std::to_string(p.second) + "\r";
    HeadlessMachine pcm;
    Dialog d;
    pcm.Type(keys);
    ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
    ExpectRangePopUp(pcm);
    // The added Enter closes the pop-up. Unlike a second number out of range, a refused pair drops
    // the first number too.
    pcm.Type(keys + "\r");
    ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
    ExpectAskingFirst(pcm);
  }
  // Sums that stay in range, and sums whose wrapped word is not -32768.
  const Pair accepted[] = {{30000, 30000}, {16383, 16384},  {-16384, -16383}, {32766, 1},
                           {-32766, -1},   {32766, -32766}, {-20000, -20000}};
  // 30000 + 30000 = 60000 wraps to -5536 and -20000 - 20000 = -40000 wraps to 25536, so overflow
  // by itself is no reason to refuse; 32767 and -32767 pass as sums though not as entries.
  for (const Pair& p : accepted) {
    SCOPED_TRACE(std::to_string(p.first) + " and " + std::to_string(p.second));
    HeadlessMachine pcm;
    Dialog d;
    pcm.Type(std::to_string(p.first) + "\r" + std::to_string(p.second) + "\r");
    ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::Returned);
    EXPECT_TRUE(d.proceed);
    EXPECT_EQ(d.first, p.first);
    EXPECT_EQ(d.second, p.second);
  }
}

TEST(OperandDialog, LongEntriesWrapBelowThePromptAndTheirRowsAreClearedWhenAskedAgain) {
  // 126 characters are taken: 48 to the window's edge, a full row of 76, and 2 more.
  HeadlessMachine pcm;
  Dialog d;
  pcm.Type(std::string(130, 'x'));
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  EXPECT_EQ(WindowText(pcm, 29, 5, 48), std::string(48, 'x'));
  EXPECT_EQ(WindowText(pcm, 1, 6, 76), std::string(76, 'x'));
  // The blank third cell shows that the 127th character was not taken.
  EXPECT_EQ(WindowText(pcm, 1, 7, 3), "xx ");

  pcm.Type(std::string(126, 'x') + "\r");
  ASSERT_EQ(RunDialog(pcm, d).outcome, Outcome::WaitingForInput);
  ExpectAskingFirst(pcm);

  // The second number from column 30: 47, 76 and 3 characters.
  HeadlessMachine second;
  second.Type("1\r" + std::string(126, 'y'));
  ASSERT_EQ(RunDialog(second, d).outcome, Outcome::WaitingForInput);
  EXPECT_EQ(WindowText(second, 30, 7, 47), std::string(47, 'y'));
  EXPECT_EQ(WindowText(second, 1, 8, 76), std::string(76, 'y'));
  EXPECT_EQ(WindowText(second, 1, 9, 4), "yyy ");
  second.Type("1\r" + std::string(126, 'y') + "\r");
  ASSERT_EQ(RunDialog(second, d).outcome, Outcome::WaitingForInput);
  ExpectAskingSecond(second, "1");
  // ExpectAskingSecond does not look at row 9, where the last three characters stood.
  EXPECT_EQ(WindowText(second, 1, 9, 76), kBlankRow);

  // A long first entry that converts ends on the second prompt's row. The row is cleared from
  // column 29 only, so what fell into column 1 stays there, in front of the prompt, also when
  // the second number is asked again; a character in column 2 gives way to the prompt's blank.
  struct Case {
    int length;
    const char* row7;
  };
  // Rows 5 and 6 hold 48 + 76 = 124 characters. With 125 the final 2 falls into column 1 of row 7;
  // with 126 the 4 does, and the 2 in column 2 is overwritten.
  for (const Case c : {Case{125, "2 Inserta el segundo numero: "},
                       Case{126, "4 Inserta el segundo numero: "}}) {
    SCOPED_TRACE(c.length);
    const std::string first = std::string(static_cast<size_t>(c.length - 2), '0') + "42\r";
    HeadlessMachine zeros;
    // The x is no number, so the second prompt is drawn again and the stray digit must outlast
    // that as well.
    zeros.Type(first + "x\r");
    ASSERT_EQ(RunDialog(zeros, d).outcome, Outcome::WaitingForInput);
    EXPECT_EQ(WindowText(zeros, 1, 7, 29), c.row7);
    EXPECT_EQ(WindowText(zeros, 30, 7, 47), Blanks(47));
    ExpectCursorAt(zeros, 30, 7);
    zeros.Type(first + "1\r");
    ASSERT_EQ(RunDialog(zeros, d).outcome, Outcome::Returned);
    EXPECT_EQ(d.first, 42);
  }
}

}  // namespace
