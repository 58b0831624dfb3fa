/*
 * Feeds terminal byte strings to an InputParser and compares the key and mouse events it appends
 * with expected lists. Most tests are tables: ParseWhole gives a fresh parser all bytes in one
 * read and then lets its wait run out, while ParseTimed plays pieces against a simulated clock.
 * Time is passed in as nanoseconds to Feed and Expire, so no test sleeps, and what a parser still
 * holds back shows in DeadlineNs, which is kForever when nothing is pending. Further tests cover
 * the answers to cursor queries, kept apart from the events, and the end counts a triple Ctrl-C by
 * press times.
 */
#include "platform/terminal/terminal_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace pc {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of InputEvent. Inside the unnamed namespace below it would not be found, and
// failures would print raw bytes instead of key(0,72).
void PrintTo(const InputEvent& e, std::ostream* os) {
  // Output that does not fit is cut off by snprintf, not written past the end. The longest event
  // expected here, mouse(65535,5,buttons 1), takes 24 characters.
  char text[48];
  if (e.kind == InputEvent::Kind::kKey) {
    std::snprintf(text, sizeof text, "key(%d,%d)", e.ch, e.scan);
  } else {
    std::snprintf(text, sizeof text, "mouse(%d,%d,buttons %d)", e.column, e.row, e.buttons);
  }
  *os << text;
}

namespace {

using Events = std::vector<InputEvent>;

// Takes ints so that tables can write 0xA4 or 'a' without a cast at each use; both values are cut
// to one byte here.
InputEvent K(int ch, int scan) {
  return InputEvent::FromKey(static_cast<uint8_t>(ch), static_cast<uint8_t>(scan));
}
// Character 0 is what sets an extended key apart from a typed one with the same scan code:
// Shift+Tab is X(15), which is K(0, 15), while Tab is K(9, 15).
InputEvent X(int scan) {
  return K(0, scan);
}  // extended key
// Columns and rows count from 1. The buttons are a mask of those held after the event: 1 left, 2
// right, 4 middle, so right and middle together are 6.
InputEvent Mo(int column, int row, int buttons) {
  return InputEvent::FromMouse(column, row, buttons);
}

// PC extended keys.
constexpr int kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66,
              kF9 = 67, kF10 = 68;
// The numeric keypad shares these scan codes and differs only in the character: Home is K(0, 71),
// keypad 7 is K('7', 71).
constexpr int kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
              kPgDn = 81, kIns = 82, kDel = 83;

struct Case {
  const char* what;
  // Filled from string literals, so a row ends at its first zero byte. A \x escape also takes in
  // every hex digit after it, which is why some rows below split the literal: "\x1b" "1" is Esc
  // and 1, but "\x1b1" would be a single escape.
  std::string bytes;
  Events events;
};

// A 64-bit factor, so products with it are 64-bit too: 3,000 ms is 3,000,000,000 ns, more than a
// 32-bit int holds.
constexpr int64_t kMs = 1'000'000;
// Not zero, so that an absolute time cannot be mistaken for a duration: the deadline of a lone Esc
// is 1,025,000,000 ns, not 25,000,000.
constexpr int64_t kStart = 1'000 * kMs;

// Bytes fed at once, then the wait for more running out.
Events ParseWhole(const std::string& bytes, Charset charset = Charset::kUtf8) {
  InputParser parser;
  parser.SetCharset(charset);
  Events out;
  parser.Feed(bytes, kStart, out);
  // A pending deadline means the bytes ended in something that could go on. After "\x1b\x1b" the
  // second Esc may still begin a sequence, and only the Expire call turns it into a key.
  if (parser.DeadlineNs() != kForever) {
    parser.Expire(parser.DeadlineNs(), out);
  }
  // One Expire at the deadline has to settle everything. If the parser still waited here, events
  // could be held back that the caller's comparison would miss.
  EXPECT_EQ(parser.DeadlineNs(), kForever);
  return out;
}

// Each row gets its own parser, so a held button or an open paste cannot leak into the next one.
// EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's name
// identifies it.
void ExpectTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWhole(c.bytes), c.events) << c.what;
  }
}

// Terminals send different bytes for the same key, and each form has to end in the same event:
// Home arrives here as SS3 H, CSI H, CSI 1~ and CSI 7~, and is X(71) each time.
TEST(InputParser, FunctionAndCursorKeysInEveryTerminalsForm) {
  ExpectTable({
      // xterm, tmux, screen and vt220 (SS3); xterm cursor keys in application mode.
      {"SS3 F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {X(kF1), X(kF2), X(kF3), X(kF4)}},
      {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {X(kUp), X(kDown), X(kRight), X(kLeft)}},
      {"SS3 Home End", "\x1bOH\x1bOF", {X(kHome), X(kEnd)}},
      // Normal cursor mode, rxvt, the Linux console.
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {X(kUp), X(kDown), X(kRight), X(kLeft)}},
      {"CSI Home End", "\x1b[H\x1b[F", {X(kHome), X(kEnd)}},
      {"tmux, screen, linux Home End", "\x1b[1~\x1b[4~", {X(kHome), X(kEnd)}},
      {"rxvt Home End", "\x1b[7~\x1b[8~", {X(kHome), X(kEnd)}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {X(kIns), X(kDel), X(kPgUp), X(kPgDn)}},
      {"F5-F10",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {X(kF5), X(kF6), X(kF7), X(kF8), X(kF9), X(kF10)}},
      {"rxvt F1-F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {X(kF1), X(kF2), X(kF3), X(kF4)}},
      {"Linux console F1-F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {X(kF1), X(kF2), X(kF3), X(kF4), X(kF5)}},
      {"Shift+Tab", "\x1b[Z", {X(15)}},
  });
}

// The modifier is the parameter after the semicolon, and it is read but not reported: "\x1b[1;5D"
// gives the same X(75) as "\x1b[D". For the tilde keys the first parameter still selects the key,
// so 15;2~ is F5.
TEST(InputParser, ModifiedKeysGiveThePlainPcKey) {
  ExpectTable({
      {"Ctrl+Left", "\x1b[1;5D", {X(kLeft)}},
      {"Shift+Up", "\x1b[1;2A", {X(kUp)}},
      {"Ctrl+End", "\x1b[1;5F", {X(kEnd)}},
      {"Shift+F1 .. Shift+F4",
       "\x1b[1;2P\x1b[1;2Q\x1b[1;2R\x1b[1;2S",
       {X(kF1), X(kF2), X(kF3), X(kF4)}},
      {"Shift+F5", "\x1b[15;2~", {X(kF5)}},
      {"Ctrl+Del", "\x1b[3;5~", {X(kDel)}},
      {"old SS3 modifier", "\x1bO2P", {X(kF1)}},
  });
}

// Typed keys carry both a character and the scan code of the key that makes it, so '+' and '='
// share 13. Characters beyond ASCII become their code page 437 byte with scan code 0: C3h B1h (ñ)
// gives K(0xA4, 0). The euro sign has no such byte and vanishes, without taking the 'a' and 'b'
// around it along.
TEST(InputParser, TypedCharactersAndControlKeys) {
  ExpectTable({
      {"letters and digits", "aZ19", {K('a', 30), K('Z', 44), K('1', 2), K('9', 10)}},
      {"punctuation",
       " +-*/.,=",
       {K(' ', 57), K('+', 13), K('-', 12), K('*', 9), K('/', 53), K('.', 52), K(',', 51),
        K('=', 13)}},
      {"Enter as CR and LF", "\r\n", {K(13, 28), K(13, 28)}},
      {"Backspace as DEL and ^H", "\x7f\x08", {K(8, 14), K(8, 14)}},
      {"Tab", "\t", {K(9, 15)}},
      {"Ctrl+A, Ctrl+C, Ctrl+Z", "\x01\x03\x1a", {K(1, 30), K(3, 46), K(26, 44)}},
      {"Ctrl+S, Ctrl+Q reach the program", "\x13\x11", {K(19, 31), K(17, 16)}},
      {"Ctrl+backslash", "\x1c", {K(28, 43)}},
      {"UTF-8 with a code page 437 byte",
       "\xc3\xb1\xc3\xa9\xc2\xbd",
       {K(0xA4, 0), K(0x82, 0), K(0xAB, 0)}},
      {"UTF-8 without one is dropped",
       "a\xe2\x82\xac"
       "b",
       {K('a', 30), K('b', 48)}},
      {"bytes that are not UTF-8 are dropped", "\xff\x80x", {K('x', 45)}},
  });
}

// Esc directly followed by a character is Alt with that key, reported as an extended key, so the
// case of the letter is lost: n and N both give X(49). Where the second byte is itself Esc or
// Enter, the first Esc is a key of its own and the second byte is read afresh, which is how Esc
// Esc [ A becomes Esc and then Up.
TEST(InputParser, AltKeys) {
  ExpectTable({
      {"Alt+N", "\x1bn", {X(49)}},
      {"Alt+Shift+N", "\x1bN", {X(49)}},
      {"Alt+1, Alt+0, Alt+-, Alt+=",
       "\x1b"
       "1\x1b"
       "0\x1b-\x1b=",
       {X(120), X(129), X(130), X(131)}},
      {"Alt+punctuation gives nothing", "\x1b;", {}},
      {"Esc Esc is two Esc keys", "\x1b\x1b", {K(27, 1), K(27, 1)}},
      {"Esc then an arrow", "\x1b\x1b[A", {K(27, 1), X(kUp)}},
      {"Esc then Enter", "\x1b\r", {K(27, 1), K(13, 28)}},
  });
}

// The final letter is the keypad character plus 40h: '7' is 37h and arrives as 'w' (77h), '+' is
// 2Bh and arrives as 'k' (6Bh), Enter is 0Dh and arrives as 'M' (4Dh). Scan codes are those of the
// keypad, so '-' has 74 here and 12 on the main keyboard.
TEST(InputParser, NumericKeypadInApplicationMode) {
  ExpectTable({
      {"digits", "\x1bOp\x1bOw\x1bOy", {K('0', 82), K('7', 71), K('9', 73)}},
      {"operators and Enter",
       "\x1bOk\x1bOm\x1bOj\x1bOo\x1bOM",
       {K('+', 78), K('-', 74), K('*', 55), K('/', 53), K(13, 28)}},
  });
}

// Parameters of a sequence that means nothing here must not turn up as typed digits. When a
// sequence is broken off, the byte that broke it keeps its own meaning: 03h is still Ctrl+C, and
// an Esc starts the next sequence, so "\x1b[15\x1b[A" is just Up.
TEST(InputParser, UnknownSequencesAndTerminalResponsesAreDroppedWhole) {
  ExpectTable({
      {"unknown CSI ~ key (F11)", "a\x1b[23~b", {K('a', 30), K('b', 48)}},
      {"unknown final", "\x1b[5x", {}},
      {"focus in and out", "\x1b[I\x1b[O", {}},
      {"cursor position report", "\x1b[12;40R", {}},
      {"device attributes", "\x1b[?64;1;2;6c\x1b[>41;351;0c", {}},
      {"mode report with an intermediate", "\x1b[?1006;1$y", {}},
      {"stray paste end", "\x1b[201~", {}},
      {"CSI broken by a control byte", "\x1b[1;5\x03", {K(3, 46)}},
      {"CSI broken by Esc", "\x1b[15\x1b[A", {X(kUp)}},
      {"SS3 broken by Esc", "\x1bO\x1bOP", {X(kF1)}},
      {"SGR mouse with two fields", "\x1b[<0;10M", {}},
      {"too many parameters", "\x1b[1;2;3A", {}},
  });
}

// A report names one button, so the parser carries the mask from report to report. In the second
// row code 2 pressed gives 2, code 1 pressed adds 4 and gives 6, the release of 2 leaves 4 and the
// release of 1 leaves 0. Added to the button are 4, 8 or 16 for modifiers, 32 for motion and 64
// for the wheel. Code 35 is 32 + 3, motion with no button, and clears the mask even if a release
// never came. Position 0 is raised to 1.
TEST(InputParser, SgrMouseKeepsTheHeldButtons) {
  ExpectTable({
      {"left click", "\x1b[<0;10;5M\x1b[<0;10;5m", {Mo(10, 5, 1), Mo(10, 5, 0)}},
      {"right and middle",
       "\x1b[<2;1;1M\x1b[<1;2;1M\x1b[<2;2;1m\x1b[<1;2;1m",
       {Mo(1, 1, 2), Mo(2, 1, 6), Mo(2, 1, 4), Mo(2, 1, 0)}},
      {"drag",
       "\x1b[<0;3;3M\x1b[<32;4;3M\x1b[<32;5;3M\x1b[<0;5;3m",
       {Mo(3, 3, 1), Mo(4, 3, 1), Mo(5, 3, 1), Mo(5, 3, 0)}},
      {"motion with no button", "\x1b[<35;80;25M", {Mo(80, 25, 0)}},
      {"modifiers do not change the button",
       "\x1b[<16;7;8M\x1b[<20;7;8m",
       {Mo(7, 8, 1), Mo(7, 8, 0)}},
      {"wheel changes no buttons",
       "\x1b[<0;9;9M\x1b[<64;9;9M\x1b[<65;9;9M",
       {Mo(9, 9, 1), Mo(9, 9, 1), Mo(9, 9, 1)}},
      {"motion with no button clears a lost release",
       "\x1b[<0;1;1M\x1b[<35;2;1M",
       {Mo(1, 1, 1), Mo(2, 1, 0)}},
      {"wide columns", "\x1b[<0;300;120M", {Mo(300, 120, 1)}},
      {"column 0", "\x1b[<0;0;0M", {Mo(1, 1, 1)}},
  });
}

// A release is code 3 and does not say which button, so it clears the mask. In the first row '*'
// is 42, column 10, and '%' is 37, row 5; '#' is 35, hence 3. In the drag '@' is 64, which is 32 +
// 32: motion with the left button. A space as a position is 0 and becomes 1.
TEST(InputParser, LegacyMouse) {
  // 32 + button, 32 + column, 32 + row.
  ExpectTable({
      {"left click", "\x1b[M *%\x1b[M#*%", {Mo(10, 5, 1), Mo(10, 5, 0)}},
      {"right press and release", "\x1b[M\"!!\x1b[M#!!", {Mo(1, 1, 2), Mo(1, 1, 0)}},
      {"drag", "\x1b[M ##\x1b[M@$#\x1b[M#$#", {Mo(3, 3, 1), Mo(4, 3, 1), Mo(4, 3, 0)}},
      {"motion with no button", "\x1b[MCp9", {Mo(80, 25, 0)}},
      {"wheel", "\x1b[M`!!", {Mo(1, 1, 0)}},
      {"bytes above 7Fh", "\x1b[M \xa0\x21", {Mo(128, 1, 1)}},
      {"a position it cannot give stays on the screen",
       "\x1b[M  !\x1b[M#! ",
       {Mo(1, 1, 1), Mo(1, 1, 0)}},
  });
}

// Between the markers characters come out as keys with scan codes, as if typed, but an arrow, a
// mouse report or an SS3 key in the text gives nothing. After the end marker the same arrow bytes
// are a key again.
TEST(InputParser, BracketedPasteArrivesAsTypedCharacters) {
  ExpectTable({
      {"text", "\x1b[200~1+2\r\x1b[201~", {K('1', 2), K('+', 13), K('2', 3), K(13, 28)}},
      {"sequences inside are no keys, nor typed",
       "\x1b[200~a\x1b[Ab\x1b[<0;5;5M\x1bOP\x1b[201~\x1b[A",
       {K('a', 30), K('b', 48), X(kUp)}},
      {"UTF-8 inside", "\x1b[200~\xc3\xb1\x1b[201~", {K(0xA4, 0)}},
  });
}

// BEL, ST, CAN and SUB each end a string, and what follows is typed. An Esc not followed by a
// backslash ends it as well and begins something new, so the arrow in "\x1b]0;12\x1b[A" still
// arrives.
TEST(InputParser, ControlStringsAreDroppedWhole) {
  // Replies terminals send on their own, and strings a line may carry; around them, what was
  // typed. None may give a key: in the menu '>' or '=' of a body would be Alt+key or a digit.
  ExpectTable({
      {"OSC title with BEL", "1\x1b]0;12345\a2", {K('1', 2), K('2', 3)}},
      {"OSC colour reply with ST", "\x1b]11;rgb:0000/0000/0000\x1b\\", {}},
      {"XTVERSION (DCS)", "\x1bP>|xterm(390)\x1b\\", {}},
      {"kitty graphics reply (APC)", "\x1b_Gi=31;OK\x1b\\", {}},
      {"PM", "\x1b^privacy 4\x1b\\", {}},
      {"SOS", "\x1bXstart 3=\x1b\\", {}},
      {"DCS ended by BEL", "\x1bP1$r0m\a5", {K('5', 6)}},
      {"controls and UTF-8 in the body", "\x1b]2;\r\n\x7f\xc3\xb1\x03\a", {}},
      {"CAN ends a string, and is no key",
       "\x1b]0;12\x18"
       "3",
       {K('3', 4)}},
      {"SUB ends a string",
       "\x1bP>|x\x1a"
       "4",
       {K('4', 5)}},
      {"another sequence cuts a string short", "\x1b]0;12\x1b[A", {X(kUp)}},
      {"Esc then Esc inside a string", "\x1b]0;1\x1b\x1b[B", {X(kDown)}},
      {"Alt+letters that are no introducers", "\x1bp\x1bx", {X(25), X(45)}},
  });
  // However long a body is, none of it is typed, and what follows it is.
  const std::string huge = "\x1bP" + std::string(3 << 20, '7') + "\x1b\\" + "8";
  // The body is 3,145,728 sevens; a parser that gave up on a string at some length would type the
  // rest of them.
  EXPECT_EQ(ParseWhole(huge), Events{K('8', 9)});
}

// What is kept is the text after "12;", without its terminator. Each of the three groups may have
// one to four hex digits, and the string has to end with BEL or ST: CAN or a new Esc sequence
// discards it, even when the colour was already complete.
TEST(InputParser, KeepsOnlyAPlainCursorColourAnswer) {
  struct Answer {
    const char* what;
    std::string bytes;
    std::string kept;
  };
  const Answer cases[] = {
      {"ended by BEL", "\x1b]12;rgb:aaaa/bbbb/cccc\a", "rgb:aaaa/bbbb/cccc"},
      {"ended by ST, short groups", "\x1b]12;rgb:0/8F/fff\x1b\\", "rgb:0/8F/fff"},
      {"in two reads", "\x1b]12;rgb:00/0|0/00\a", "rgb:00/00/00"},
      {"the first answer stays", "\x1b]12;rgb:1/2/3\a\x1b]12;rgb:4/5/6\a", "rgb:1/2/3"},
      {"another colour's answer", "\x1b]11;rgb:0/0/0\a", ""},
      {"a name, not rgb", "\x1b]12;red\a", ""},
      {"five digits", "\x1b]12;rgb:fffff/0/0\a", ""},
      {"something after the colour", "\x1b]12;rgb:0/0/0\x1b]2;x\a", ""},
      {"a control in it", "\x1b]12;rgb:0/0\r/0\a", ""},
      {"cut short by CAN", "\x1b]12;rgb:0/0/0\x18", ""},
      {"cut short by another sequence", "\x1b]12;rgb:0/0/0\x1b[A", ""},
      {"too long to be an answer", "\x1b]12;rgb:0/0/0" + std::string(40, '0') + "\a", ""},
      {"not an OSC", "\x1bP12;rgb:0/0/0\x1b\\", ""},
  };
  for (const Answer& c : cases) {
    InputParser parser;
    // With no time limit on the question, only the form of the answer decides these rows.
    parser.ExpectCursorColor(kForever);
    std::vector<InputEvent> out;
    std::string bytes = c.bytes;
    // A bar in a row marks where it is split into two reads and is not fed itself: "rgb:00/0|0/00"
    // arrives as 00/0 and 0/00 and must be kept as 00/00/00. A row can therefore not hold a bar of
    // its own.
    const size_t cut = bytes.find('|');
    if (cut != std::string::npos) {
      parser.Feed(bytes.substr(0, cut), 0, out);
      bytes = bytes.substr(cut + 1);
    }
    parser.Feed(bytes, 0, out);
    EXPECT_EQ(parser.CursorColorReply(), c.kept) << c.what;
    // Whether kept or refused, an answer must not type anything. The row with an arrow after the
    // colour is exempt, as that arrow is a real key.
    EXPECT_TRUE(out.empty() || c.bytes.find("\x1b[A") != std::string::npos) << c.what;
  }
}

// An answer is taken only to a question the host sent, while it may still come, and never
// from a paste: pasted text that looks like one would otherwise go back to the terminal.
TEST(InputParser, ACursorColourAnswerIsTakenOnlyWhenAskedForAndNotPasted) {
  const std::string answer = "\x1b]12;rgb:1/2/3\a";
  const struct {
    const char* what;
    bool asked;
    int64_t arrivesAfterMs;  // the question may be answered for 100 ms
    std::string bytes;
    std::string kept;
  } cases[] = {
      {"asked, in time", true, 99, answer, "rgb:1/2/3"},
      {"asked, in its 8-bit form", true, 0, std::string("\xc2\x9d") + "12;rgb:1/2/3\xc2\x9c",
       "rgb:1/2/3"},
      {"never asked (TERM=linux)", false, 0, answer, ""},
      {"too late", true, 101, answer, ""},
      {"inside a paste", true, 0, "\x1b[200~" + answer + "\x1b[201~", ""},
      {"inside a paste, in 8 bits", true, 0,
       std::string("\x1b[200~\xc2\x9d") + "12;rgb:1/2/3\a\x1b[201~", ""},
      {"after a paste", true, 0, "\x1b[200~\x1b[201~" + answer, "rgb:1/2/3"},
  };
  for (const auto& c : cases) {
    InputParser parser;
    if (c.asked) {
      // The limit is a point in time, not a duration, so it is counted from the moment of asking,
      // kStart. An answer at 99 ms is inside it, one at 101 ms is not.
      parser.ExpectCursorColor(kStart + 100 * kMs);
    }
    Events out;
    parser.Feed(c.bytes, kStart + c.arrivesAfterMs * kMs, out);
    EXPECT_EQ(parser.CursorColorReply(), c.kept) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

// Both answers (the cursor's colour and its shape) are taken only while the question may still
// be answered, and never from a paste, also one whose end marker was lost: the rest of its
// text, read as typed, may look like an answer, which would go back to the terminal at the end.
TEST(InputParser, CursorAnswersComeInTimeAndNeverFromAPaste) {
  struct Feed {
    int64_t atMs;  // after the question
    std::string bytes;
  };
  const std::string kAnswer = "ANSWER";
  const struct {
    const char* what;
    int64_t answerableMs;     // how long the question may be answered; 0: never asked
    std::vector<Feed> feeds;  // kAnswer stands for the answer's bytes
    bool kept;
  } cases[] = {
      {"asked, in time", 100, {{99, kAnswer}}, true},
      {"never asked", 0, {{0, kAnswer}}, false},
      {"too late", 100, {{101, kAnswer}}, false},
      {"inside a paste", 100, {{0, "\x1b[200~" + kAnswer + "\x1b[201~"}}, false},
      {"after a whole paste", 100, {{0, "\x1b[200~x\x1b[201~" + kAnswer}}, true},
      {"after a paste ended by its time", 3'000, {{0, "\x1b[200~x"}, {1'500, kAnswer}}, false},
      {"after a paste ended by its length",
       100,
       {{0, "\x1b[200~" + std::string(InputParser::kPasteMaxBytes + 1, 'x') + kAnswer}},
       false},
  };
  const struct {
    const char* name;
    std::string bytes;
    // Selects which question is asked, and the next member checks the matching reply. The lambdas
    // below capture nothing, which is what lets them convert to plain function pointers.
    void (InputParser::*expect)(int64_t);
    bool (*kept)(const InputParser&);
  } answers[] = {
      {"shape", "\x1bP1$r6 q\x1b\\", &InputParser::ExpectCursorShape,
       [](const InputParser& p) { return p.CursorShapeReply() == 6; }},
      {"colour", "\x1b]12;rgb:1/2/3\a", &InputParser::ExpectCursorColor,
       [](const InputParser& p) { return p.CursorColorReply() == "rgb:1/2/3"; }},
  };
  for (const auto& answer : answers) {
    for (const auto& c : cases) {
      InputParser parser;
      if (c.answerableMs > 0) {
        (parser.*answer.expect)(kStart + c.answerableMs * kMs);
      }
      Events out;
      for (const Feed& feed : c.feeds) {
        std::string bytes = feed.bytes;
        // Puts the bytes of the answer under test where the row has the word ANSWER, so one table
        // serves both kinds.
        if (const size_t at = bytes.find(kAnswer); at != std::string::npos) {
          bytes.replace(at, kAnswer.size(), answer.bytes);
        }
        // Time has to run out before the new bytes are read. Without this call the paste begun at
        // 0 would not have been told that its second was over when the answer arrives at 1,500 ms.
        parser.Expire(kStart + feed.atMs * kMs, out);
        parser.Feed(bytes, kStart + feed.atMs * kMs, out);
      }
      EXPECT_EQ(answer.kept(parser), c.kept) << answer.name << ", " << c.what;
    }
  }
}

// 8-bit controls, as a terminal may send its answers and reports: raw bytes in every character
// set, and in UTF-8 also the two bytes of their characters. Each is read as its ESC form, so
// that what it begins is consumed whole; none is a key.
TEST(InputParser, EightBitControlsAreReadAsTheirEscForms) {
  const struct {
    const char* what;
    Charset charset;
    bool encoded;  // as UTF-8 characters (C2h 9Bh) rather than raw bytes
  } forms[] = {
      {"raw in UTF-8", Charset::kUtf8, false},
      {"as UTF-8 characters", Charset::kUtf8, true},
      {"raw in Latin-1", Charset::kLatin1, false},
      {"raw in ASCII", Charset::kAscii, false},
  };
  for (const auto& form : forms) {
    // For 80h to 9Fh the UTF-8 form is C2h followed by the same byte, so 9Bh becomes C2h 9Bh.
    auto c1 = [&](int c) {
      return form.encoded ? std::string{'\xc2', static_cast<char>(c)}
                          : std::string(1, static_cast<char>(c));
    };
    const std::string csi = c1(0x9B), osc = c1(0x9D), dcs = c1(0x90), st = c1(0x9C), ss3 = c1(0x8F);
    // Most rows match an ESC form tested above. The two given up unfinished differ: ESC O left
    // alone turns into Alt+Shift+O after its wait, but 8Fh cannot have come from an Alt key, so it
    // gives nothing.
    const std::vector<Case> cases = {
        {"device attributes answer", csi + "?1;2c" + "1", {K('1', 2)}},
        {"secondary device attributes", csi + ">41;351;0c", {}},
        {"cursor position report", csi + "12;40R", {}},
        {"a key in CSI", csi + "A" + csi + "1;5D", {X(kUp), X(kLeft)}},
        {"a key in SS3", ss3 + "P", {X(kF1)}},
        {"OSC ended by ST", osc + "11;rgb:0/0/0" + st + "2", {K('2', 3)}},
        {"OSC ended by BEL", osc + "0;1+2\a" + "3", {K('3', 4)}},
        {"DCS", dcs + ">|xterm(390)" + st, {}},
        {"SOS, PM, APC", c1(0x98) + "x=" + st + c1(0x9E) + "y" + st + c1(0x9F) + "Gi=1" + st, {}},
        {"ST and other controls alone", st + c1(0x80) + c1(0x85) + c1(0x9A) + "4", {K('4', 5)}},
        {"ST ends an ESC string", "\x1b]0;1" + st + "5", {K('5', 6)}},
        {"ESC \\ ends an 8-bit string", osc + "0;1\x1b\\" + "6", {K('6', 7)}},
        {"one cuts a sequence short", "\x1b[1;" + csi + "B", {X(kDown)}},
        {"given up unfinished, no Alt key", dcs, {}},
        {"given up unfinished SS3, no Alt key", ss3, {}},
        {"the end of a paste", "\x1b[200~7" + csi + "201~" + csi + "A", {K('7', 8), X(kUp)}},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(ParseWhole(c.bytes, form.charset), c.events) << form.what << ": " << c.what;
    }
  }
  // In UTF-8 a 9Bh or 9Ch inside a character is part of it: ś (C5h 9Bh) is no CSI, Ĝ (C4h 9Ch)
  // in a title no ST; after a whole character it is.
  EXPECT_EQ(ParseWhole(std::string("\xc5\x9b") + "A"), Events{K('A', 30)});
  // The title goes on past 9Ch up to the BEL, so the 5 is swallowed and only the 6 is typed.
  EXPECT_EQ(ParseWhole(std::string("\x1b]0;\xc4\x9c") + "5\a6"), Events{K('6', 7)});
  // C3h B1h is already a whole character, so the 9Ch after it stands alone, ends the title and
  // lets the 7 through.
  EXPECT_EQ(ParseWhole(std::string("\x1b]0;\xc3\xb1\x9c") + "7"), Events{K('7', 8)});
}

// A malformed sequence is still read up to its final byte: after "\x1b[5$" the digit 9 is out of
// place, yet everything to the tilde is consumed and only the last 7 is typed. Control bytes mean
// something else here than on their own: SUB cancels instead of being Ctrl+Z, and DEL is skipped
// instead of being Backspace.
TEST(InputParser, BrokenControlSequencesAreDroppedWhole) {
  ExpectTable({
      {"a parameter byte after an intermediate", "\x1b[<0;-5;3M", {}},
      {"the same in an arrow", "\x1b[1 5A", {}},
      {"a private marker after parameters", "\x1b[1;<5A", {}},
      {"a byte above 7Fh",
       "\x1b[1\xc3\xb1"
       "A",
       {}},
      {"read to its final byte, the rest typed", "\x1b[5$9;1;5~7", {K('7', 8)}},
      {"CAN cancels it, and is no key",
       "\x1b[1;5\x18"
       "A",
       {K('A', 30)}},
      {"SUB cancels it",
       "\x1b[<0;1\x1a"
       "B",
       {K('B', 48)}},
      {"CAN cancels SS3",
       "\x1bO\x18"
       "C",
       {K('C', 46)}},
      {"DEL inside is ignored", "\x1b[1\x7f~", {X(kHome)}},
  });
}

// Holding a number at the limit keeps it from wrapping into a valid one: 4294967297 is 2^32 + 1,
// which in 32 bits would become 1, and "\x1b[1~" is Home. An overflowing modifier does no harm,
// since modifiers are not reported. Coordinates are held at 65535.
TEST(InputParser, ParametersThatOverflowAreHeldAtTheLimit) {
  ExpectTable({
      {"not Home", "\x1b[99999999999999999999;1H", {}},
      {"no tilde key", "\x1b[4294967297~", {}},
      {"a modifier that overflows still leaves the key", "\x1b[1;99999999999999999999A", {X(kUp)}},
      {"leading zeros", "\x1b[000000000000000000001;5H", {X(kHome)}},
      {"mouse column held", "\x1b[<0;99999999999;5M", {Mo(65535, 5, 1)}},
  });
}

// A final R is either F3 or a cursor position report. With row 1 the second number decides: 2 and
// 7 are read as modifiers and give F3, while 1 and 40 are columns of a report and give nothing.
// Without parameters it is F3.
TEST(InputParser, RepliesToQueriesAreNoKeys) {
  ExpectTable({
      {"cursor position report", "\x1b[12;40R", {}},
      {"cursor position report at the top left", "\x1b[1;1R", {}},
      {"cursor position report in row 1", "\x1b[1;40R", {}},
      {"Shift+F3 and Ctrl+Alt+F3 as xterm sends them", "\x1b[1;2R\x1b[1;7R", {X(kF3), X(kF3)}},
      {"bare CSI R", "\x1b[R", {X(kF3)}},
      {"primary and secondary device attributes", "\x1b[?64;1;2;6c\x1b[>41;351;0c", {}},
      {"kitty keyboard flags", "\x1b[?1u", {}},
      {"mode report", "\x1b[?2004;2$y", {}},
  });
}

TEST(InputParser, CharactersInLatin1AndAscii) {
  for (const Charset charset : {Charset::kLatin1, Charset::kAscii}) {
    // Each byte is a character by itself in these sets, where UTF-8 would drop such stray bytes.
    // Both sets must give the same events.
    EXPECT_EQ(ParseWhole("\xf1\xe9\xbd\xa0", charset),
              (Events{K(0xA4, 0), K(0x82, 0), K(0xAB, 0), K(0xFF, 0)}));
    // 8-bit Alt+5 is the byte of µ: read as that character, as in UTF-8.
    EXPECT_EQ(ParseWhole("\xb5", charset), Events{K(0xE6, 0)});
    // C1 controls that begin nothing, and characters code page 437 lacks (¤, ¾), give nothing.
    EXPECT_EQ(ParseWhole(std::string("\x80\x9c\xa4\xbe") + "a", charset), Events{K('a', 30)});
    // UTF-8 bytes are two Latin-1 characters: Ã (none) and ± (F1h).
    EXPECT_EQ(ParseWhole("\xc3\xb1", charset), Events{K(0xF1, 0)});
    // A byte above 7Fh inside a title belongs to the title, so only the arrow before it shows.
    EXPECT_EQ(ParseWhole("\x1b[A\x1b]0;\xe9\a", charset), Events{X(kUp)});
  }
}

// Bytes that come in pieces, each after a delay.
struct Piece {
  // Counted from the piece before, not from the start: waits of 0, 500 and 500 put the third piece
  // at 1,000 ms.
  int64_t afterMs;
  std::string bytes;
};

Events ParseTimed(const std::vector<Piece>& pieces) {
  InputParser parser;
  Events out;
  int64_t now = kStart;
  for (const Piece& piece : pieces) {
    // As a host waits: up to the deadline, at which what is kept is given up.
    const int64_t next = now + piece.afterMs * kMs;
    // A deadline that falls exactly on the arrival of the next piece counts as passed. So "[A" 25
    // ms after Esc is typed as two characters, while a key after 24 ms still makes Alt. It is a
    // loop because an Expire may leave a later deadline behind.
    while (parser.DeadlineNs() <= next) {
      parser.Expire(parser.DeadlineNs(), out);
    }
    now = next;
    parser.Feed(piece.bytes, now, out);
  }
  // No more bytes come, so each remaining wait runs out in turn. The loop ends only if every
  // Expire at the deadline clears it or moves it on.
  while (parser.DeadlineNs() != kForever) {
    parser.Expire(parser.DeadlineNs(), out);
  }
  return out;
}

// The second starts again with each piece: the string row pauses three times for 500 ms, 1,500 ms
// in all, and is still consumed whole. At exactly 1,000 ms the start is discarded, and what comes
// later is read as typing. Only a lone Esc has the short wait of 25 ms, since it may be the key
// itself.
TEST(InputParser, ASequenceWaitsASecondForItsNextByte) {
  struct TimedCase {
    const char* what;
    std::vector<Piece> pieces;
    Events events;
  };
  const std::vector<TimedCase> cases = {
      {"mouse motion 30 ms apart", {{0, "\x1b[<35;40"}, {30, ";12M"}}, {Mo(40, 12, 0)}},
      {"mouse motion 500 ms apart", {{0, "\x1b[<35;40"}, {500, ";12M"}}, {Mo(40, 12, 0)}},
      {"after ESC [", {{0, "\x1b["}, {500, "<0;3;4M"}}, {Mo(3, 4, 1)}},
      {"SS3", {{0, "\x1bO"}, {500, "P"}}, {X(kF1)}},
      {"legacy mouse", {{0, "\x1b[M "}, {300, "*"}, {300, "%"}}, {Mo(10, 5, 1)}},
      {"UTF-8", {{0, "\xc3"}, {500, "\xb1"}}, {K(0xA4, 0)}},
      {"a string", {{0, "\x1b]0;12"}, {500, "34"}, {500, "\x1b"}, {500, "\\5"}}, {K('5', 6)}},
      {"a 20 KB sequence in 3000-byte pieces",
       [] {
         std::vector<Piece> pieces;
         // 20,003 bytes make six pieces of 3,000 and one of 2,003. The parameter is far above the
         // limit, so the sequence names no key.
         const std::string big = "\x1b[" + std::string(20'000, '1') + "~";
         for (size_t at = 0; at < big.size(); at += 3000) {
           pieces.push_back({30, big.substr(at, 3000)});
         }
         return pieces;
       }(),
       {}},
      {"given up after 1 s: the rest is typed",
       {{0, "\x1b[<35;40"}, {1000, ";1M"}},
       {K(';', 39), K('1', 2), K('M', 50)}},
      {"a lone Esc after 25 ms", {{0, "\x1b"}, {25, "[A"}}, {K(27, 1), K('[', 26), K('A', 30)}},
      {"Esc then a key within 25 ms is Alt", {{0, "\x1b"}, {24, "n"}}, {X(49)}},
      {"Alt+Shift+O after 1 s", {{0, "\x1bO"}, {1000, "1"}}, {X(24), K('1', 2)}},
  };
  for (const TimedCase& c : cases) {
    EXPECT_EQ(ParseTimed(c.pieces), c.events) << c.what;
  }
}

TEST(InputParser, DeadlinesForALoneEscAndForASequence) {
  InputParser parser;
  Events out;
  EXPECT_EQ(parser.DeadlineNs(), kForever);
  parser.Feed("\x1b", kStart, out);
  EXPECT_EQ(parser.DeadlineNs(), kStart + 25 * kMs);
  parser.Expire(kStart + 24 * kMs, out);  // too early: nothing
  EXPECT_TRUE(out.empty());
  parser.Feed("[1;5", kStart + 10 * kMs, out);
  // Once the Esc has become a sequence the long wait applies, counted from the newest bytes: they
  // came at 10 ms, so it ends at 1,010 ms.
  EXPECT_EQ(parser.DeadlineNs(), kStart + 1010 * kMs);
  parser.Feed("A", kStart + 20 * kMs, out);
  EXPECT_EQ(out, Events{X(kUp)});
  EXPECT_EQ(parser.DeadlineNs(), kForever);
}

TEST(InputParser, SequencesSplitBetweenReads) {
  const std::vector<std::string> inputs = {
      "\x1bOP",
      "\x1b[15;2~",
      "\x1b[[E",
      "\x1b[<0;10;5M\x1b[<0;10;5m",
      "\x1b[M *%",
      "\xc3\xb1x",
      "\x1b[200~ab\x1b[201~c",
      "\x1b[1;5D",
      "\x1b[12;40Rq",
      "\x1bn",
      "\x1bP>|xterm(390)\x1b\\1",
  };
  for (const std::string& input : inputs) {
    // The unsplit reading is the reference, so this test checks only that a split changes nothing;
    // the events themselves are checked in the tables above.
    const Events whole = ParseWhole(input);
    // Starts at 1 and stops before the size, so neither half is empty.
    for (size_t cut = 1; cut < input.size(); ++cut) {
      // Past a lone Esc only within its 25 ms; elsewhere half a second later.
      const int64_t afterMs = input[cut - 1] == '\x1b' ? 20 : 500;
      EXPECT_EQ(ParseTimed({{0, input.substr(0, cut)}, {afterMs, input.substr(cut)}}), whole)
          << "input " << testing::PrintToString(input) << " cut at " << cut;
    }
  }
}

// The second piece comes exactly when the wait ends, so the partial is given up first. That holds
// too for a string that stops at an Esc: the Esc is dropped with it and gives no Esc key.
TEST(InputParser, ExpireDropsAPartialSequenceWhole) {
  const std::vector<std::string> partials = {"\x1b[",    "\x1b[1;", "\x1b[<0;10",
                                             "\x1b[M a", "\x1b[[",  "\xe2\x82",
                                             "\x1b]0;t", "\x1bP1",  "\x1b]0\x1b"};
  for (const std::string& partial : partials) {
    // What comes later is parsed afresh, with nothing of the partial sequence typed.
    EXPECT_EQ(ParseTimed({{0, partial}, {1000, "A"}}), Events{K('A', 30)})
        << testing::PrintToString(partial);
  }
}

// Unlike the wait of a sequence, the second of a paste is not renewed by what arrives. In the row
// with three mouse reports they come at 400, 800 and 1,200 ms: the first two fall inside the paste
// and vanish, the third is an event, and so is the arrow at 1,300 ms.
TEST(InputParser, AnUnterminatedPasteEnds) {
  const Events typed = {K('1', 2), K('2', 3)};
  // Each row types 1 and 2 first, so a row only lists what follows them.
  auto then = [&typed](std::initializer_list<InputEvent> more) {
    Events all = typed;
    all.insert(all.end(), more);
    return all;
  };
  struct PasteCase {
    const char* what;
    std::vector<Piece> pieces;
    Events events;
  };
  const std::vector<PasteCase> cases = {
      // Keys and mouse reports while it lasts are neither keys nor typed; a lone Esc is the Esc
      // key, and ends it.
      {"at a lone Esc",
       {{0, "\x1b[200~12"}, {100, "\x1b[A\x1b[<35;5;5M\x1bOP"}, {100, "\x1b"}, {100, "\x1b[A"}},
       then({K(27, 1), X(kUp)})},
      {"after a second with nothing", {{0, "\x1b[200~12"}, {1000, "\x1b[A"}}, then({X(kUp)})},
      {"a second after it began, however much comes",
       {{0, "\x1b[200~12"},
        {400, "\x1b[<35;5;5M"},
        {400, "\x1b[<35;6;5M"},
        {400, "\x1b[<35;7;5M"},
        {100, "\x1b[B"}},
       then({Mo(7, 5, 0), X(kDown)})},
      {"after 4 KiB",
       {{0, "\x1b[200~12" + std::string(InputParser::kPasteMaxBytes, '\r')}, {0, "\x1b[A"}},
       [&] {
         // The two digits and kPasteMaxBytes Enters exceed the limit by two. Enters past the limit
         // are ordinary keys and look the same, so none may be missing, and the arrow after them
         // must be a key again.
         Events all = typed;
         all.insert(all.end(), InputParser::kPasteMaxBytes, K(13, 28));
         all.push_back(X(kUp));
         return all;
       }()},
      {"its end marker split 500 ms",
       {{0, "\x1b[200~12\x1b[20"}, {500, "1~\x1b[A"}},
       then({X(kUp)})},
      {"Esc Esc inside: the first is pasted, the second is the key",
       {{0, "\x1b[200~12\x1b\x1b"}, {30, "\x1b[B"}},
       then({K(27, 1), X(kDown)})},
  };
  for (const PasteCase& c : cases) {
    EXPECT_EQ(ParseTimed(c.pieces), c.events) << c.what;
  }
}

TEST(InputParser, AnUnterminatedSequenceOfMegabytesIsReadOnce) {
  // Each read goes on from where the last stopped: 2 MiB of one sequence in 4 KiB reads costs
  // what its bytes cost, not a parse of all kept bytes on every read.
  InputParser parser;
  Events out;
  int64_t now = kStart;
  parser.Feed("\x1b[", now, out);
  const std::string chunk(4096, '7');
  // 512 reads of 4,096 bytes are 2,097,152 bytes. Parsing everything kept on each read would go
  // over about 538 million instead, which would show in the running time.
  for (int k = 0; k < 512; ++k) {
    now += kMs;
    parser.Feed(chunk, now, out);
  }
  EXPECT_TRUE(out.empty());
  // Every read has pushed the deadline on, so it counts from the last one and not from the ESC [
  // at the start.
  EXPECT_EQ(parser.DeadlineNs(), now + InputParser::kSequenceTimeoutNs);
  parser.Feed(";5H1", now, out);  // ended: Home with an absurd first parameter is no Home
  EXPECT_EQ(out, Events{K('1', 2)});
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// Three Ctrl-C within two seconds, counted from the first of the three; presses further apart
// start the count again from the later ones.
TEST(TripleCtrlC, ThreeWithinTwoSeconds) {
  // The limit includes its end: a third press 2,000 ms after the first counts, at 2,001 ms it does
  // not. In the last row the press at 2,500 ms is too late for the one at 0, so the count goes on
  // from 1,000 ms, and 3,000 ms completes three.
  const struct {
    const char* what;
    std::vector<int64_t> pressesMs;
    int endsAt;  // the press that ends the run, from 0; -1 for none
  } cases[] = {
      {"one", {0}, -1},
      {"two", {0, 100}, -1},
      {"three at once", {0, 0, 0}, 2},
      {"three within two seconds", {0, 900, 2000}, 2},
      {"the third too late", {0, 900, 2001}, -1},
      {"two far apart, then one", {0, 5000, 5100}, -1},
      {"far apart, then three", {0, 5000, 5100, 6000}, 3},
      {"a late one starts a new count", {0, 1000, 2500, 3000}, 3},
  };
  for (const auto& c : cases) {
    TripleCtrlC counter;
    int endsAt = -1;
    for (size_t k = 0; k < c.pressesMs.size(); ++k) {
      // Press comes first in the condition, so the counter sees every press, also after it has
      // reported; endsAt keeps the first press that did.
      if (counter.Press(c.pressesMs[k] * kMs) && endsAt < 0) {
        endsAt = static_cast<int>(k);
      }
    }
    EXPECT_EQ(endsAt, c.endsAt) << c.what;
  }
}

}  // namespace
}  // namespace pc
