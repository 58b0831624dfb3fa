/*
 * Drives the arithmetic screens and the repeat prompt with scripted keys on a headless machine,
 * then reads back text, attributes, cursor and speaker log. A test sets the global flags, types
 * keys, starts a screen through RunScreen and checks the picture with helpers that count in window
 * coordinates. A run that has used up its keys ends as WaitingForInput with the picture still
 * standing, so a test picks the pop-up it examines by where its keys stop; Returned means the
 * routine went back to its caller. The flags are globals that outlive a machine, so they have to
 * be set again before a run that depends on them.
 */
#include "ops/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arith/flags.h"
#include "platform/pc/console.h"
#include "platform/headless/headless.h"
#include "platform/pc/keyboard.h"

namespace {

using pc::HeadlessMachine;
using Outcome = HeadlessMachine::Outcome;
using ScreenRoutine = void (*)(bool&);

// The screens run in the main menu's text window, screen columns 3 to 78 and rows 3 to 22.
constexpr int kOffset = 2;
// Grey on black, the attribute expected back once a screen or the prompt has returned.
constexpr uint8_t kStartup = 0x07;

// As the menu leaves them before it runs a screen, but with the trace windows off.
void SetFlagsForAScreen() {
  // A trace window waits for a key of its own, so with the trace on, the keys typed for the
  // pop-ups would be taken by it.
  ShowTrace = false;
  SumOk = true;
  DifferenceOk = true;
  ProductOk = true;
}

// Hands the global ShowTrace over by reference, so a test can see after the run what the screen
// did to it. The machine keeps its picture, which lets a test run a screen a second time on it
// with new keys.
HeadlessMachine::Result RunScreen(HeadlessMachine& pcm, ScreenRoutine screen) {
  return pcm.Run([&] {
    SetWindow(3, 3, 78, 22);
    RestoreStartupAttribute();
    screen(ShowTrace);
  });
}

// Column and row count from 1 inside the window, so (1,1) is screen cell (3,3). The length is in
// cells, not in UTF-8 bytes; use Cells to get it from an expected text.
std::string WindowText(const HeadlessMachine& pcm, int column, int row, int length) {
  return pcm.Text(column + kOffset, row + kOffset, length);
}

uint8_t WindowAttr(const HeadlessMachine& pcm, int column, int row) {
  return pcm.AttrAt(column + kOffset, row + kOffset);
}

// Cells a UTF-8 text takes on screen: one for each character.
// Typed keys as a trace shows them, Enter as a blank.
std::string Keys(std::string keys) {
  // A raw carriage return would break up the trace line of a failing case.
  for (char& ch : keys) {
    ch = ch == '\r' ? ' ' : ch;
  }
  return keys;
}

int Cells(const std::string& text) {
  int cells = 0;
  for (unsigned char byte : text) {
    // Continuation bytes have the form 10xxxxxx and are not counted. "ó" is the two bytes C3 B3,
    // and only the first adds a cell.
    cells += (byte & 0xC0) != 0x80;
  }
  return cells;
}

// The cursor must also be visible, because the screens checked here are waiting for a key.
void ExpectCursorAt(const HeadlessMachine& pcm, int column, int row) {
  EXPECT_EQ(pcm.CursorX(), column + kOffset);
  EXPECT_EQ(pcm.CursorY(), row + kOffset);
  EXPECT_TRUE(pcm.CursorVisible());
}

// Samples the four corner characters and the attribute of two opposite corners; the sides between
// them are not compared.
void ExpectFrame(const HeadlessMachine& pcm, int left, int top, int right, int bottom,
                 uint8_t attribute) {
  EXPECT_EQ(WindowText(pcm, left, top, 1), "╔");
  EXPECT_EQ(WindowText(pcm, right, top, 1), "╗");
  EXPECT_EQ(WindowText(pcm, left, bottom, 1), "╚");
  EXPECT_EQ(WindowText(pcm, right, bottom, 1), "╝");
  EXPECT_EQ(WindowAttr(pcm, left, top), attribute);
  EXPECT_EQ(WindowAttr(pcm, right, bottom), attribute);
}

// Yellow on red texts from (17,11) down in a yellow frame, after one 450 Hz beep of 500 ms.
void ExpectErrorPopUp(const HeadlessMachine& pcm, int right, int bottom,
                      const std::vector<std::string>& texts, int cursorColumn, int cursorRow) {
  ExpectFrame(pcm, 15, 10, right, bottom, 0x0E);
  // Texts stand on consecutive rows from 11, so two of them reach row 12 and three reach row 13.
  // The caller passes the frame's bottom to match, 13 or 14.
  for (size_t k = 0; k < texts.size(); ++k) {
    const int row = 11 + static_cast<int>(k);
    EXPECT_EQ(WindowText(pcm, 17, row, Cells(texts[k])), texts[k]);
    EXPECT_EQ(WindowAttr(pcm, 17, row), 0x4E);
  }
  ExpectCursorAt(pcm, cursorColumn, cursorRow);
  const auto& log = pcm.SpeakerLog();
  // One beep makes two log entries, the tone and the silence (0 Hz) that ends it. The size is
  // asserted because the lines below index both entries; a failure leaves this helper only, not
  // the calling test.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].hz, 450);
  EXPECT_EQ(log[1].hz, 0);
  EXPECT_EQ(log[1].atNs - log[0].atNs, 500'000'000);
}

void ExpectRepeatPrompt(const HeadlessMachine& pcm) {
  ExpectFrame(pcm, 15, 9, 59, 11, 0x0E);
  EXPECT_EQ(WindowText(pcm, 17, 10, 40), " Deseas Repetir la operación?...[S/N]...");
  EXPECT_EQ(WindowAttr(pcm, 17, 10), 0x1E);
  EXPECT_EQ(WindowAttr(pcm, 56, 10), 0x1E);
  // The prompt's 40 cells fill columns 17 to 56, so the cursor waits in column 57.
  ExpectCursorAt(pcm, 57, 10);
}

// Each line is 45 cells wide, padding included, and the padding is compared too. In the last one
// the dots end 39 cells in, which puts the cursor at 17 + 39 = 56, before the trailing blanks.
const std::string kOverflow[] = {" Error: En operaciones internas              ",
                                 " Se rebasó el Limite Integer   -32768..32767 ",
                                 "        Pulse [Enter] Para Continuar...      "};

struct Operation {
  const char* name;
  ScreenRoutine screen;
  const char* title;
};
const Operation kSum{"sum", SumScreen, " Suma de dos numeros"};
const Operation kDifference{"difference", DifferenceScreen, " Resta de dos numeros"};
const Operation kProduct{"product", ProductScreen, " Producto de dos numeros"};
const Operation kQuotient{"quotient", QuotientScreen, " Division de dos numeros"};

TEST(OperationScreens, ResultsPopUpShowsTheSentenceOverTheDialog) {
  struct Case {
    Operation op;
    const char* keys;
    std::string sentence;
  };
  // Several cases end just inside the 16-bit range: 32766 + 1 = 32767, -32766 - 2 = -32768 and
  // -181 * -181 = 32761. The out-of-range test takes up from there.
  const Case cases[] = {
      {kSum, "5\r3\r", " La suma de 5 mas 3 es: 8"},
      {kSum, "-5\r5\r", " La suma de -5 mas 5 es: 0"},
      {kSum, "32766\r1\r", " La suma de 32766 mas 1 es: 32767"},
      {kDifference, "4\r-7\r", " La resta de 4 menos -7 es: 11"},
      {kDifference, "-32766\r2\r", " La resta de -32766 menos 2 es: -32768"},
      {kProduct, "12\r-4\r", " El producto de 12 por -4 es: -48"},
      {kProduct, "-181\r-181\r", " El producto de -181 por -181 es: 32761"},
      {kProduct, "7\r0\r", " El producto de 7 por 0 es: 0"},
      {kQuotient, "10\r-2\r", " La division de 10 entre -2 es: -5"},
      {kQuotient, "0\r5\r", " La division de 0 entre 5 es: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    SetFlagsForAScreen();
    HeadlessMachine pcm;
    pcm.Type(c.keys);
    // The keys end after the second number, so the run stops at the results pop-up, which waits
    // for Enter.
    ASSERT_EQ(RunScreen(pcm, c.op.screen).outcome, Outcome::WaitingForInput);
    EXPECT_EQ(WindowText(pcm, 2, 2, Cells(c.op.title)), c.op.title);
    ExpectFrame(pcm, 13, 11, 65, 14, 0x04);
    EXPECT_EQ(WindowText(pcm, 30, 11, 14), "═ Resultados ═");
    EXPECT_EQ(WindowAttr(pcm, 31, 11), 0x0E);
    const int length = Cells(c.sentence);
    // One cell more than the sentence is read, so that a surplus character behind the number fails
    // the case.
    EXPECT_EQ(WindowText(pcm, 17, 12, length + 1), c.sentence + " ");
    EXPECT_EQ(WindowAttr(pcm, 17, 12), 0x0E);
    EXPECT_EQ(WindowText(pcm, 17, 13, 32), " Pulse [Enter] Para Continuar...");
    ExpectCursorAt(pcm, 49, 13);
    EXPECT_TRUE(pcm.SpeakerLog().empty());
  }
}

TEST(OperationScreens, ResultOutOfRangeBringsUpTheErrorPopUp) {
  struct Case {
    Operation op;
    const char* keys;
  };
  // The first sums and differences leave the range on both sides, as in -32766 - 3 = -32769. 1 *
  // 32000 would fit a word and still has to bring up the error, so operand order and size matter
  // here, not just the result. -256 * -256 is 65536, whose low 16 bits are all zero.
  const Case cases[] = {
      {kSum, "30000\r30000\r"},
      {kSum, "-30000\r-30000\r"},
      {kDifference, "-32766\r3\r"},
      {kDifference, "32766\r-2\r"},
      {kProduct, "200\r200\r"},
      {kProduct, "20000\r2\r"},
      {kProduct, "1\r32000\r"},
      // One step squares a negative pair; from -182 down the square does not fit a word.
      {kProduct, "-182\r-182\r"},
      {kProduct, "-256\r-256\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op.name) + " of " + Keys(c.keys));
    SetFlagsForAScreen();
    HeadlessMachine pcm;
    pcm.Type(c.keys);
    ASSERT_EQ(RunScreen(pcm, c.op.screen).outcome, Outcome::WaitingForInput);
    ExpectErrorPopUp(pcm, 63, 14, {kOverflow[0], kOverflow[1], kOverflow[2]}, 56, 13);
    EXPECT_EQ(WindowText(pcm, 17, 12, 45), kOverflow[1]);
  }
}

TEST(QuotientScreen, WholeQuotientCheckComesFirstThenRangeThenDivisionByZero) {
  const std::vector<std::string> wholeQuotient = {" Error: No se maneja resultado con decimales ",
                                                  "         a / b = c  (donde a >= b) y (c<>0)  ",
                                                  kOverflow[2]};
  const std::vector<std::string> noWholeMultiplier = {
      " Error: No se maneja resultado con decimales ", kOverflow[1], kOverflow[2]};
  const std::vector<std::string> byZero = {" Error: División por cero       ",
                                           " Pulse [Enter] Para Continuar..."};
  struct Case {
    const char* keys;
    const std::vector<std::string>* texts;
  };
  // With -5 and 0 the dividend is smaller than the divisor, so the first check answers. 0 and 0
  // pass it, since 0 >= 0, and get as far as the division by zero. 32000 and 1 divide evenly but
  // still get the range text.
  const Case cases[] = {
      {"-10\r5\r", &wholeQuotient},  // whole, but the dividend is the smaller
      {"3\r7\r", &wholeQuotient},
      {"-5\r0\r", &wholeQuotient},  // not the division by zero: the check comes first
      {"7\r2\r", &noWholeMultiplier},
      {"32000\r1\r", &noWholeMultiplier},
      {"5\r0\r", &byZero},
      {"0\r0\r", &byZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Keys(c.keys));
    SetFlagsForAScreen();
    HeadlessMachine pcm;
    pcm.Type(c.keys);
    ASSERT_EQ(RunScreen(pcm, QuotientScreen).outcome, Outcome::WaitingForInput);
    // Compares addresses, not contents: the cases point at the vectors above, and the two-line
    // message needs a smaller frame and another cursor place.
    if (c.texts == &byZero) {
      ExpectErrorPopUp(pcm, 50, 13, byZero, 49, 12);
    } else {
      ExpectErrorPopUp(pcm, 63, 14, *c.texts, 56, 13);
    }
    // Enter goes straight on to the repeat prompt: one pop-up, one beep.
    SetFlagsForAScreen();
    // A fresh machine starts with an empty speaker log, so the two entries expected below belong
    // to this run alone.
    HeadlessMachine next;
    next.Type(std::string(c.keys) + "\r");
    ASSERT_EQ(RunScreen(next, QuotientScreen).outcome, Outcome::WaitingForInput);
    ExpectRepeatPrompt(next);
    EXPECT_EQ(next.SpeakerLog().size(), 2u);
  }
}

TEST(OperationScreens, RepeatPromptStandsOverTheDialogAndNReturnsToTheMenu) {
  SetFlagsForAScreen();
  HeadlessMachine pcm;
  // Two numbers, then the Enter that closes the results pop-up; the keys run out at the repeat
  // prompt.
  pcm.Type("5\r3\r\r");
  ASSERT_EQ(RunScreen(pcm, SumScreen).outcome, Outcome::WaitingForInput);
  ExpectRepeatPrompt(pcm);
  EXPECT_EQ(WindowText(pcm, 2, 2, 20), " Suma de dos numeros");
  EXPECT_EQ(WindowText(pcm, 29, 5, 2), "5 ");
  EXPECT_EQ(WindowText(pcm, 30, 7, 2), "3 ");
  EXPECT_EQ(WindowText(pcm, 13, 12, 1), " ");  // the results pop-up is gone

  // The screen starts from the beginning in the second run, so the whole dialogue is typed again,
  // with n as the answer.
  pcm.Type("5\r3\r\rn");
  ASSERT_EQ(RunScreen(pcm, SumScreen).outcome, Outcome::Returned);
  EXPECT_EQ(CurrentAttribute(), kStartup);
  EXPECT_EQ(WindowText(pcm, 15, 9, 1), " ");  // the prompt is taken away
  EXPECT_EQ(WindowAttr(pcm, 17, 10), kStartup);
}

TEST(OperationScreens, LeavingTheDialogGoesToTheRepeatPromptOverAnEmptyWindow) {
  for (const Operation& op : {kSum, kDifference, kProduct, kQuotient}) {
    SCOPED_TRACE(op.name);
    SetFlagsForAScreen();
    HeadlessMachine pcm;
    // Enter on the empty first number and then s leave the dialog. A further key, as in the runs
    // below, answers the repeat prompt.
    pcm.Type("\rs");
    ASSERT_EQ(RunScreen(pcm, op.screen).outcome, Outcome::WaitingForInput);
    ExpectRepeatPrompt(pcm);
    EXPECT_TRUE(pcm.Screen().find("numero") == std::string::npos);
    // These rows avoid 9 to 11, where the prompt's frame stands; 76 is the full width of the
    // window.
    for (int row : {1, 2, 5, 7, 8, 12, 20}) {
      EXPECT_EQ(WindowText(pcm, 1, row, 76), std::string(76, ' '));
    }

    pcm.Type("\rsS");  // the same operation again, the trace windows on again
    // Cleared so that the true found below can only come from answering S.
    ShowTrace = false;
    ASSERT_EQ(RunScreen(pcm, op.screen).outcome, Outcome::WaitingForInput);
    EXPECT_EQ(WindowText(pcm, 2, 2, Cells(op.title)), op.title);
    EXPECT_EQ(WindowText(pcm, 2, 5, 27), " Inserta el primer numero: ");
    EXPECT_TRUE(ShowTrace);

    pcm.Type("\rsN");
    ASSERT_EQ(RunScreen(pcm, op.screen).outcome, Outcome::Returned);
  }
}

TEST(RepeatPrompt, IgnoresEveryKeyButSAndNAndSSetsTheFourFlags) {
  // Calls AskRepeat directly on the real global flags, in the same window and with the same
  // attribute as RunScreen gives a screen.
  auto run = [](HeadlessMachine& pcm, char& answer) {
    return pcm.Run([&] {
      SetWindow(3, 3, 78, 22);
      RestoreStartupAttribute();
      AskRepeat(answer, ShowTrace, ProductOk, SumOk, DifferenceOk);
    });
  };
  auto typeIgnoredKeys = [](HeadlessMachine& pcm) {
    pcm.Type("\x1b\rxy1 ");
    // These keys read as a zero followed by a scan code. Neither half may be taken for an answer,
    // and Alt+S may not pass for a plain s.
    for (uint8_t scan : {pc::scan::kF1, pc::scan::kUp, pc::scan::kLeft, pc::scan::kF10}) {
      pcm.Press(pc::ExtendedKey(scan));
    }
    pcm.Press(pc::AltKey('s'));
  };
  HeadlessMachine pcm;
  char answer = 0;
  typeIgnoredKeys(pcm);
  ASSERT_EQ(run(pcm, answer).outcome, Outcome::WaitingForInput);
  ExpectRepeatPrompt(pcm);
  EXPECT_TRUE(pcm.SpeakerLog().empty());

  for (const char* no : {"n", "N"}) {
    HeadlessMachine noMachine;
    // Starting from false shows that N leaves the flags as they were; S must turn the same four
    // on.
    ShowTrace = ProductOk = SumOk = DifferenceOk = false;
    typeIgnoredKeys(noMachine);
    noMachine.Type(no);
    ASSERT_EQ(run(noMachine, answer).outcome, Outcome::Returned);
    // The answer comes back in upper case, whichever case was typed.
    EXPECT_EQ(answer, 'N');
    EXPECT_FALSE(ShowTrace || ProductOk || SumOk || DifferenceOk);
    // Screen coordinates this time: (17,11) is window cell (15,9), the corner where the prompt's
    // frame stood.
    EXPECT_EQ(noMachine.Text(17, 11, 1), " ");
    EXPECT_EQ(CurrentAttribute(), kStartup);
  }
  for (const char* yes : {"s", "S"}) {
    HeadlessMachine yesMachine;
    ShowTrace = ProductOk = SumOk = DifferenceOk = false;
    typeIgnoredKeys(yesMachine);
    yesMachine.Type(yes);
    ASSERT_EQ(run(yesMachine, answer).outcome, Outcome::Returned);
    EXPECT_EQ(answer, 'S');
    EXPECT_TRUE(ShowTrace && ProductOk && SumOk && DifferenceOk);
  }
}

TEST(OperationScreens, TraceSwitchedOffWithEscComesBackAfterRepeating) {
  SetFlagsForAScreen();
  ShowTrace = true;
  HeadlessMachine pcm;
  pcm.Type("5\r3\r");
  ASSERT_EQ(RunScreen(pcm, SumScreen).outcome, Outcome::WaitingForInput);
  EXPECT_NE(pcm.Screen().find("Operaciones Internas"), std::string::npos);

  // Esc in the trace window: the result without more windows, then S and the same sum.
  SetFlagsForAScreen();
  ShowTrace = true;
  // Esc reaches the trace window and clears ShowTrace through the reference, and the result pop-up
  // then waits for Enter.
  pcm.Type("5\r3\r\x1b");
  ASSERT_EQ(RunScreen(pcm, SumScreen).outcome, Outcome::WaitingForInput);
  EXPECT_FALSE(ShowTrace);
  EXPECT_EQ(WindowText(pcm, 17, 12, 25), " La suma de 5 mas 3 es: 8");

  SetFlagsForAScreen();
  ShowTrace = true;
  // After Esc, Enter closes the result, s repeats and the sum is typed again. The run must now
  // stop in a trace window, before any results pop-up; had the flag stayed off, "Resultados" would
  // be on screen.
  pcm.Type("5\r3\r\x1b\rs5\r3\r");
  ASSERT_EQ(RunScreen(pcm, SumScreen).outcome, Outcome::WaitingForInput);
  EXPECT_TRUE(ShowTrace);
  EXPECT_NE(pcm.Screen().find("Operaciones Internas"), std::string::npos);
  EXPECT_EQ(pcm.Screen().find("Resultados"), std::string::npos);
}

}  // namespace
