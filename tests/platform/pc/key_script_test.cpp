#include "platform/pc/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "platform/headless/headless.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/mouse.h"

namespace {

using pc::HeadlessMachine;
using pc::Key;
using pc::ScriptStep;
using Outcome = HeadlessMachine::Outcome;

ScriptStep K(Key key) {
  ScriptStep s;
  s.key = key;
  return s;
}

ScriptStep C(char c) {
  return K(pc::KeyForChar(static_cast<uint8_t>(c)));
}

ScriptStep Click(int column, int row, int buttons = 1) {
  ScriptStep s;
  s.kind = ScriptStep::Kind::kClick;
  s.column = column;
  s.row = row;
  s.buttons = buttons;
  return s;
}

ScriptStep Times(ScriptStep s, int count) {
  s.count = count;
  return s;
}

ScriptStep Pause(int64_t ms) {
  ScriptStep s;
  s.kind = ScriptStep::Kind::kPause;
  s.pauseMs = ms;
  return s;
}

std::string Describe(const std::vector<ScriptStep>& steps) {
  std::string out;
  for (const ScriptStep& s : steps) {
    out += "[" + std::to_string(static_cast<int>(s.kind)) + " " + std::to_string(s.key.ch) + "/" +
           std::to_string(s.key.scan) + " " + std::to_string(s.column) + "," +
           std::to_string(s.row) + " b" + std::to_string(s.buttons) + " p" +
           std::to_string(s.pauseMs) + (s.count != 1 ? " *" + std::to_string(s.count) : "") +
           "]";
  }
  return out;
}

TEST(KeyScript, ParsesEveryForm) {
  struct Case {
    std::string script;
    std::vector<ScriptStep> steps;
  };
  const Case cases[] = {
      {"", {}},
      {"1a Z", {C('1'), C('a'), C(' '), C('Z')}},
      {"+-;=>", {C('+'), C('-'), C(';'), C('='), C('>')}},
      // Beyond ASCII, as the terminal's keyboard gives it: the byte, scan code 0.
      {"ñÉ░", {K({0xA4, 0}), K({0x90, 0}), K({0xB0, 0})}},
      {"{Enter}{Esc}{Backspace}{Tab}{Delete}",
       {K({13, 28}), K({27, 1}), K({8, 14}), K({9, 15}), K({0, 83})}},
      {"{enter}{ESC}{delete}", {K({13, 28}), K({27, 1}), K({0, 83})}},
      {"{F1}{F2}{F3}{F4}{f4}", {K({0, 59}), K({0, 60}), K({0, 61}), K({0, 62}), K({0, 62})}},
      {"{Ctrl+A}{ctrl+s}{Ctrl+Z}{Ctrl+H}", {K({1, 30}), K({19, 31}), K({26, 44}), K({8, 14})}},
      {"{Alt+X}{alt+n}{Alt+1}{Alt+0}{Alt+-}{Alt+=}",
       {K({0, 45}), K({0, 49}), K({0, 120}), K({0, 129}), K({0, 130}), K({0, 131})}},
      {"{click 23,7}{right 80,25}{CLICK 1,1}", {Click(23, 7), Click(80, 25, 2), Click(1, 1)}},
      {"{click 023,07}", {Click(23, 7)}},
      {"{pause 500}{pause 0}{pause 3600000}", {Pause(500), Pause(0), Pause(3'600'000)}},
      {"{{}}{{{Enter}}}", {C('{'), C('}'), C('{'), K({13, 28}), C('}')}},
      // A name, or a character, and how many times in a row.
      {"{Enter*11}{f1*1}{Alt+-*2}{CLICK 3,4*2}{pause 500*4}",
       {Times(K({13, 28}), 11), K({0, 59}), Times(K({0, 130}), 2), Times(Click(3, 4), 2),
        Times(Pause(500), 4)}},
      {"{0*5}{**3}{ñ*9999}{ *2}{a}{*}", {Times(C('0'), 5), Times(C('*'), 3),
                                         Times(K({0xA4, 0}), 9999), Times(C(' '), 2), C('a'),
                                         C('*')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const pc::ParsedKeyScript parsed = pc::ParseKeyScript(c.script);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.errorPosition, 0u);
    EXPECT_EQ(Describe(parsed.steps), Describe(c.steps));
  }
}

TEST(KeyScript, RefusesMalformedScriptsNamingThePlace) {
  struct Case {
    std::string script;
    size_t position;  // in characters from 1
  };
  const Case cases[] = {
      {"{", 1},
      {"12{Enter", 3},
      {"{Enter{Esc}", 1},
      {"}", 1},
      {"a}b", 2},
      {"{}", 1},
      {"1{Entr}", 2},
      {"{F5}", 1},
      {"{Ctrl+1}", 1},
      {"{Ctrl+}", 1},
      {"{Ctrl+AB}", 1},
      {"{Alt+!}", 1},
      {"{Enter }", 1},
      {"{click}", 1},
      {"{click 23}", 1},
      {"{click 23,}", 1},
      {"{click ,7}", 1},
      {"{click 23,7,1}", 1},
      {"{click  23,7}", 1},
      {"{click -1,7}", 1},
      {"{click 0,7}", 1},
      {"{click 81,7}", 1},
      {"{click 23,0}", 1},
      {"{right 23,26}", 1},
      {"{click 99999999999999999999,1}", 1},
      {"{pause}", 1},
      {"{pause }", 1},
      {"{pause -1}", 1},
      {"{pause 1.5}", 1},
      {"{pause 3600001}", 1},
      {"ab\ncd", 3},
      {"\t", 1},
      {"\x7f", 1},
      {"\x1b[A", 1},
      // Counted in characters: ñ is two bytes and one place.
      {"ññ{Entr}", 3},
      {"ñ}", 2},
      {"{Enter}{click 1,1}x{pause 9999999}", 20},
      {"€", 1},   // no byte of code page 437
      {"a☺", 2},  // the glyph of byte 1 on screen, typed by no key
      {"\xff", 1},
      {"ab\xc3", 3},
      {"a\xc3(", 2},
      {"1{Enter*0}", 2},
      {"{Enter*10000}", 1},
      {"{Enter*}", 1},
      {"{Enter*-1}", 1},
      {"{Entr*3}", 1},
      {"{ab*3}", 1},
      {"{\t*3}", 1},
      {"{€*3}", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const pc::ParsedKeyScript parsed = pc::ParseKeyScript(c.script);
    EXPECT_EQ(parsed.errorPosition, c.position) << parsed.error;
    EXPECT_NE(parsed.error, "");
    EXPECT_TRUE(parsed.steps.empty());
    for (const char ch : parsed.error) {
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << parsed.error;
    }
  }
}

// What the typed script is made from formats back to the text it was parsed from, in its own
// spelling; the keys that have no name are left out.
TEST(KeyScript, FormatsStepsAsTheScriptThatTypesThem) {
  for (const std::string script :
       {"112{Enter}30{Enter*2}", "{Esc}{Backspace}{Tab}{Delete}{F1}{F2}{F3}{F4}",
        "{Ctrl+A}{Ctrl+Z}{Alt+N}{Alt+0}{Alt+-}{Alt+=}", "{click 23,7}{right 66,22}{pause 250}",
        "{{x}} ñÉ░≡²■"}) {
    EXPECT_EQ(pc::FormatKeyScript(pc::ParseKeyScript(script).steps), script);
  }
  EXPECT_EQ(pc::FormatKeyScript(pc::ParseKeyScript("{enter}{ctrl+h}{ALT+n}").steps),
            "{Enter}{Backspace}{Alt+N}");
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::vector<ScriptStep> steps = {K({static_cast<uint8_t>(b), 0})};
    EXPECT_EQ(Describe(pc::ParseKeyScript(pc::FormatKeyScript(steps)).steps), Describe(steps)) << b;
  }
  EXPECT_EQ(pc::FormatKeyScript(
                {K(pc::ExtendedKey(pc::scan::kUp)), K({0, 15}), K({28, 43}), K({0x7F, 0}), C('1')}),
            "1");
}

// Repeats are folded where the repeat form is shorter, whether they came as one step with a
// count or as steps one after another.
TEST(KeyScript, FormatsRepeatsInTheRepeatForm) {
  struct Case {
    std::string script;
    std::string formatted;
  };
  const Case cases[] = {
      {"312{Enter}5{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}",
       "312{Enter}5{Enter*11}"},
      {"{Enter*5}{Enter*6}", "{Enter*11}"},
      {"{Tab}{Tab}{Esc}", "{Tab*2}{Esc}"},
      {"11111", "11111"},
      {"1111111", "{1*7}"},
      {"{0*3}", "000"},
      {"{click 3,4}{click 3,4}{right 3,4}", "{click 3,4*2}{right 3,4}"},
      {"{pause 100}{pause 100}{pause 200}", "{pause 100*2}{pause 200}"},
      {"{{{{{{{{{{{{", "{{{{{{{{{{{{"},
      {"{ñ*8}", "{ñ*8}"},
      {"{Backspace*9999}{Backspace*9999}{Backspace}", "{Backspace*9999}{Backspace*9999}{Backspace}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const pc::ParsedKeyScript parsed = pc::ParseKeyScript(c.script);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(pc::FormatKeyScript(parsed.steps), c.formatted);
    EXPECT_EQ(Describe(pc::ParseKeyScript(c.formatted).steps),
              Describe(pc::ParseKeyScript(pc::FormatKeyScript(pc::ParseKeyScript(c.formatted).steps))
                           .steps));
  }
}

// What each screen shows where a script ends, told by a text on it.
TEST(KeyScript, ScriptsEndOnTheirScreens) {
  struct Case {
    const char* script;
    const char* text;
    Outcome outcome = Outcome::WaitingForInput;
  };
  const Case cases[] = {
      {"112{Enter}30{Enter}{Enter}", " La suma de 12 mas 30 es: 42"},
      {"220{Enter}7{Enter}{Enter}", " La resta de 20 menos 7 es: 13"},
      {"312{Enter}5{Enter*11}", " El producto de 12 por 5 es: 60"},
      {"312{Enter}5{Enter}", "Operaciones Internas"},
      {"463{Enter}7{Enter}{Esc}", " La division de 63 entre 7 es: 9"},
      {"47{Enter}0{Enter}", " Error: División por cero "},
      {"140000{Enter}", " Rango permitido: [-32766,32766] "},
      {"1{Enter}", "Deseas Salir de este Módulo?"},
      {"1{Enter}s", "Deseas Repetir la operación?"},
      {"{F1}", "Function Suma(i,j:Integer):Integer; assembler;"},
      {"x{Enter}{F3}", "(*Esta Funcion es el Cuadrado de un Numero*)"},
      {"{F4}", "https://calculadora.example.org"},
      {"{F4}{Enter}{click 23,7}", " Suma de dos numeros"},
      {"{right 66,22}", "https://calculadora.example.org"},
      {"{Esc}", " Email: autor@calculadora.example.org", Outcome::Ended},
      {"1{Enter}sn{click 23,15}", " Tiempo Transcurrido: ", Outcome::Ended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    pc::Options options;
    options.keys = c.script;
    options.keepTyped = true;
    HeadlessMachine pcm(options);
    const auto r = pcm.Run([] { CalculatorProgram(); });
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_NE(pcm.Screen().find(c.text), std::string::npos) << pcm.Screen();
    if (r.outcome == Outcome::WaitingForInput) {
      EXPECT_FALSE(pc::KeyScriptActive()) << "waits with steps left";
    }
    EXPECT_EQ(pc::TypedScript(), pc::FormatKeyScript(pc::ParseKeyScript(c.script).steps));
  }
}

// Each key comes the pace after the program asks for it, never before: not while it does
// something else (a delay), and a pause adds to the wait. The machine sleeps once per key,
// until the key's time.
TEST(KeyScript, TypesEachKeyThePaceAfterTheProgramAsks) {
  pc::Options options;
  options.keys = "ab{pause 1000}c";
  options.keyPaceMs = 200;
  HeadlessMachine pcm(options);
  std::vector<int64_t> at;
  bool bufferEmptyAfterDelay = false;
  std::vector<int64_t> deadlines;
  const auto r = pcm.Run([&] {
    ReadKey();
    at.push_back(pcm.ElapsedMs());
    deadlines.push_back(pcm.LastWaitDeadlineNs());
    Delay(500);
    bufferEmptyAfterDelay = pc::M().keys.empty();
    while (!KeyPressed()) {
    }
    ReadKey();
    at.push_back(pcm.ElapsedMs());
    deadlines.push_back(pcm.LastWaitDeadlineNs());
    ReadKey();
    at.push_back(pcm.ElapsedMs());
    deadlines.push_back(pcm.LastWaitDeadlineNs());
    ReadKey();
  });
  EXPECT_EQ(r.outcome, Outcome::WaitingForInput);
  EXPECT_EQ(at, (std::vector<int64_t>{200, 900, 2100}));
  EXPECT_EQ(deadlines, (std::vector<int64_t>{200'000'000, 900'000'000, 2'100'000'000}));
  EXPECT_TRUE(bufferEmptyAfterDelay);
  // A wait for each key, one for the delay, the last one for input that never comes.
  EXPECT_EQ(pcm.Waits(), 5);
  EXPECT_EQ(pcm.LastWaitDeadlineNs(), pc::kForever);
}

// A click is a press and then a release on the cell's place in driver units, each seen by a
// program that polls the driver and the keyboard; the release needs no pace of its own.
TEST(KeyScript, AClickIsAPressAndAReleaseEachSeenByThePoll) {
  pc::Options options;
  options.keys = "{click 5,6}{right 80,25}q";
  HeadlessMachine pcm(options);
  struct Seen {
    int64_t atMs;
    uint16_t x, y, buttons;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  const auto r = pcm.Run([&] {
    for (;;) {
      const MouseRegisters m = MouseInterrupt(3);
      if (seen.empty() || seen.back().x != m.cx || seen.back().y != m.dx ||
          seen.back().buttons != m.bx) {
        seen.push_back({pcm.ElapsedMs(), m.cx, m.dx, m.bx});
      }
      if (KeyPressed() && ReadKey() == 'q') {
        return;
      }
    }
  });
  EXPECT_EQ(r.outcome, Outcome::Returned);
  const std::vector<Seen> expected = {
      {0, 0, 0, 0}, {150, 32, 40, 1}, {150, 32, 40, 0}, {300, 632, 192, 2}, {300, 632, 192, 0},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k], expected[k]) << k << ": " << seen[k].atMs << "ms " << seen[k].x << ","
                                    << seen[k].y << " " << seen[k].buttons;
  }
  EXPECT_EQ(pcm.ElapsedMs(), 450);
}

// The user takes over at any moment: a key or a button of theirs ends the script, the rest is
// dropped, and what they typed goes on where the script left it. Moving the mouse does not.
TEST(KeyScript, TheUsersKeyOrButtonEndsTheScript) {
  {
    SCOPED_TRACE("a key in the operand dialog");
    pc::Options options;
    options.keys = "1{pause 5000}2{Enter}";
    options.keepTyped = true;
    HeadlessMachine pcm(options);
    pcm.TypeAt(1000, "7\r");
    EXPECT_EQ(pcm.Run([] { CalculatorProgram(); }).outcome, Outcome::WaitingForInput);
    EXPECT_NE(pcm.Screen().find("Inserta el primer numero: 7 "), std::string::npos) << pcm.Screen();
    EXPECT_NE(pcm.Screen().find("Inserta el segundo numero: "), std::string::npos);
    EXPECT_FALSE(pc::KeyScriptActive());
    EXPECT_EQ(pc::TypedScript(), "17{Enter}");
  }
  {
    SCOPED_TRACE("a key between the press and the release of a scripted click");
    pc::Options options;
    options.keys = "{click 23,7}99";
    options.keepTyped = true;
    HeadlessMachine pcm(options);
    pcm.TypeAt(300, "5");  // during the flash of [1]
    EXPECT_EQ(pcm.Run([] { CalculatorProgram(); }).outcome, Outcome::WaitingForInput);
    EXPECT_NE(pcm.Screen().find("Inserta el primer numero: 5"), std::string::npos) << pcm.Screen();
    EXPECT_EQ(pc::M().mouse.buttons, 0) << "the scripted button let go";
    EXPECT_EQ(pc::TypedScript(), "{click 23,7}5");
  }
  {
    SCOPED_TRACE("a press of the user's, away from every label");
    pc::Options options;
    options.keys = "{pause 3000}1";
    options.keepTyped = true;
    HeadlessMachine pcm(options);
    pcm.MouseAt(100, 40, 3, 1);
    pcm.MouseAt(200, 40, 3, 0);
    EXPECT_EQ(pcm.Run([] { CalculatorProgram(); }).outcome, Outcome::WaitingForInput);
    EXPECT_NE(pcm.Screen().find("Menu de Opciones"), std::string::npos) << pcm.Screen();
    EXPECT_EQ(pc::TypedScript(), "{click 40,3}");
  }
  {
    SCOPED_TRACE("a motion of the user's");
    pc::Options options;
    options.keys = "{pause 3000}1";
    options.keepTyped = true;
    HeadlessMachine pcm(options);
    pcm.MouseAt(100, 40, 3, 0);
    EXPECT_EQ(pcm.Run([] { CalculatorProgram(); }).outcome, Outcome::WaitingForInput);
    EXPECT_NE(pcm.Screen().find(" Suma de dos numeros"), std::string::npos) << pcm.Screen();
    EXPECT_EQ(pc::TypedScript(), "{pause 3000}1");
  }
}

// The typed script of a session, the script's keys and the user's keys and clicks alike, opened
// on a fresh machine, ends on the same screen, and types itself again.
TEST(KeyScript, TheTypedScriptReplaysTheSession) {
  pc::Options options;
  options.keys = "{click 23,9}";
  options.keepTyped = true;
  std::string shared, screen;
  {
    HeadlessMachine pcm(options);
    pcm.TypeAt(2000, "20\r7\r\r\r");
    pcm.TypeAt(3000, "n");
    pcm.MouseAt(4000, 66, 22, 2);
    pcm.MouseAt(4000, 66, 22, 0);
    pcm.TypeAt(5000, "\r");
    pcm.PressAt(5000, pc::ExtendedKey(pc::scan::kF3));
    pcm.PressAt(5000, pc::ExtendedKey(pc::scan::kUp));  // nothing to the program
    EXPECT_EQ(pcm.Run([] { CalculatorProgram(); }).outcome, Outcome::WaitingForInput);
    screen = pcm.Screen();
    shared = pc::TypedScript();
  }
  EXPECT_EQ(shared, "{click 23,9}20{Enter}7{Enter*3}n{right 66,22}{Enter}{F3}");
  EXPECT_NE(screen.find("Function Producto(i:Integer)"), std::string::npos) << screen;
  options.keys = shared;
  HeadlessMachine replay(options);
  EXPECT_EQ(replay.Run([] { CalculatorProgram(); }).outcome, Outcome::WaitingForInput);
  EXPECT_EQ(replay.Screen(), screen);
  EXPECT_EQ(pc::TypedScript(), shared);
}

// The typed script is kept only where the host asks for it (the page, for its link), its
// repeats folded, and given up, its memory with it, once past its limit.
TEST(KeyScript, TheTypedScriptIsKeptOnlyWhereAskedAndBounded) {
  std::string alternating;
  for (size_t k = 0; k < pc::kMaxTypedScript / 2 + 1; ++k) {
    alternating += "ab";
  }
  struct Case {
    bool keep;
    std::string keys;  // all ignored by the menu
    std::string typed;
    bool tooLong;
  };
  const Case cases[] = {
      {false, std::string(1000, 'x'), "", false},
      {false, alternating, "", false},
      {true, std::string(1000, 'x') + "ab", "{x*1000}ab", false},
      {true, alternating, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    pc::Options options;
    options.keys = c.keys;
    options.keyPaceMs = 0;
    options.keepTyped = c.keep;
    HeadlessMachine pcm(options);
    EXPECT_EQ(pcm.Run([] { CalculatorProgram(); }).outcome, Outcome::WaitingForInput);
    EXPECT_NE(pcm.Screen().find("Menu de Opciones"), std::string::npos) << pcm.Screen();
    EXPECT_EQ(pc::TypedScript(), c.typed);
    EXPECT_EQ(pc::TypedScriptTooLong(), c.tooLong);
    if (c.tooLong) {
      EXPECT_LT(pc::M().typist.typedText.capacity(), 64u) << "the script's memory kept";
    }
  }
}

}  // namespace
