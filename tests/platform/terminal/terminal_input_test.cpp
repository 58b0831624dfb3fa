#include "platform/terminal/terminal_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace pc {

void PrintTo(const InputEvent& e, std::ostream* os) {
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

InputEvent K(int ch, int scan) {
  return InputEvent::FromKey(static_cast<uint8_t>(ch), static_cast<uint8_t>(scan));
}
InputEvent X(int scan) {
  return K(0, scan);
}  // extended key
InputEvent Mo(int column, int row, int buttons) {
  return InputEvent::FromMouse(column, row, buttons);
}

// PC extended keys.
constexpr int kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66,
              kF9 = 67, kF10 = 68;
constexpr int kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
              kPgDn = 81, kIns = 82, kDel = 83;

struct Case {
  const char* what;
  std::string bytes;
  Events events;
};

Events ParseWhole(const std::string& bytes) {
  InputParser parser;
  Events out;
  parser.Feed(bytes, out);
  parser.Flush(out);
  return out;
}

void ExpectTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWhole(c.bytes), c.events) << c.what;
  }
}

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

TEST(InputParser, NumericKeypadInApplicationMode) {
  ExpectTable({
      {"digits", "\x1bOp\x1bOw\x1bOy", {K('0', 82), K('7', 71), K('9', 73)}},
      {"operators and Enter",
       "\x1bOk\x1bOm\x1bOj\x1bOo\x1bOM",
       {K('+', 78), K('-', 74), K('*', 55), K('/', 53), K(13, 28)}},
  });
}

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

TEST(InputParser, BracketedPasteArrivesAsTypedCharacters) {
  ExpectTable({
      {"text", "\x1b[200~1+2\r\x1b[201~", {K('1', 2), K('+', 13), K('2', 3), K(13, 28)}},
      {"escape sequences inside are no keys",
       "\x1b[200~a\x1b[Ab\x1b[201~\x1b[A",
       {K('a', 30), K('[', 26), K('A', 30), K('b', 48), X(kUp)}},
      {"UTF-8 inside", "\x1b[200~\xc3\xb1\x1b[201~", {K(0xA4, 0)}},
  });
}

// Every sequence must parse the same however the bytes are split between reads.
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
  };
  for (const std::string& input : inputs) {
    const Events whole = ParseWhole(input);
    for (size_t cut = 1; cut < input.size(); ++cut) {
      InputParser parser;
      Events out;
      parser.Feed(input.substr(0, cut), out);
      parser.Feed(input.substr(cut), out);
      EXPECT_FALSE(parser.HasPending());
      EXPECT_EQ(out, whole) << "input " << testing::PrintToString(input) << " cut at " << cut;
    }
  }
}

TEST(InputParser, LoneEscIsTheEscKeyOnlyAfterFlush) {
  InputParser parser;
  Events out;
  parser.Feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(parser.HasPending());
  parser.Flush(out);
  EXPECT_EQ(out, Events{K(27, 1)});
  EXPECT_FALSE(parser.HasPending());
}

TEST(InputParser, FlushDropsAPartialSequenceWhole) {
  const std::vector<std::string> partials = {"\x1b[",    "\x1b[1;", "\x1b[<0;10",
                                             "\x1b[M a", "\x1b[[",  "\xe2\x82"};
  for (const std::string& partial : partials) {
    InputParser parser;
    Events out;
    parser.Feed(partial, out);
    EXPECT_TRUE(parser.HasPending()) << testing::PrintToString(partial);
    parser.Flush(out);
    // What comes later is parsed afresh, with nothing of the partial sequence typed.
    parser.Feed("A", out);
    EXPECT_EQ(out, Events{K('A', 30)}) << testing::PrintToString(partial);
  }
}

TEST(InputParser, FlushInsideAPasteEndsItWhenTheEndMarkerStalled) {
  InputParser parser;
  Events out;
  parser.Feed("\x1b[200~x\x1b[20", out);
  EXPECT_EQ(out, Events{K('x', 45)});
  parser.Flush(out);
  parser.Feed("\x1b[A", out);
  EXPECT_EQ(out, (Events{K('x', 45), X(kUp)}));
}

}  // namespace
}  // namespace pc
