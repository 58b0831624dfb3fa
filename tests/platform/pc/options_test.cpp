/*
 * Feeds argument lists to the command line parser and checks what comes back: an action (run,
 * help, version or error), the option values, and the exact Spanish text of its error messages.
 * The tests cover defaults, good values, refused forms, length limits and the two ways of quoting
 * a bad argument, in plain ASCII or in UTF-8. The last test reads the usage text in both
 * encodings. No state is shared, so the tests can run in any order.
 */
#include "platform/pc/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using pc::OptionsAction;
using pc::ParseOptions;

TEST(Options, Defaults) {
  const auto p = ParseOptions({});
  EXPECT_EQ(p.action, OptionsAction::Run);
  EXPECT_EQ(p.options.dosVersion.major, 7);
  EXPECT_EQ(p.options.dosVersion.minor, 10);
  EXPECT_FALSE(p.options.fixedDate);
  // 524288 bytes is 512 KiB.
  EXPECT_EQ(p.options.heapBytes, 524288);
  EXPECT_FALSE(p.options.mono);
  EXPECT_TRUE(p.options.mouse);
  EXPECT_FALSE(p.options.mute);
  EXPECT_TRUE(p.options.speakerWav.empty());
  EXPECT_TRUE(p.options.keys.empty());
  EXPECT_EQ(p.options.keyPaceMs, 150);
  EXPECT_TRUE(p.options.record.empty());
  EXPECT_FALSE(p.options.registers);
}

TEST(Options, Values) {
  const auto p = ParseOptions({"--dos-version=6.22", "--date=2026-12-25", "--heap=3999", "--mono",
                               "--no-mouse", "--mute", "--speaker-wav=out.wav", "--registers"});
  // Stops here on a failed parse and prints its message, since the option values below would mean
  // nothing.
  ASSERT_EQ(p.action, OptionsAction::Run) << p.error;
  EXPECT_EQ(p.options.dosVersion.major, 6);
  EXPECT_EQ(p.options.dosVersion.minor, 22);
  EXPECT_TRUE(p.options.fixedDate);
  EXPECT_EQ(p.options.month, 12);
  EXPECT_EQ(p.options.day, 25);
  EXPECT_EQ(p.options.heapBytes, 3999);
  EXPECT_TRUE(p.options.mono);
  EXPECT_FALSE(p.options.mouse);
  EXPECT_TRUE(p.options.mute);
  EXPECT_EQ(p.options.speakerWav, "out.wav");
  EXPECT_TRUE(p.options.registers);
  // The key script comes back as it was typed, with its braces; it is checked here but not
  // expanded.
  const auto demo =
      ParseOptions({"--keys=112{Enter}30{Enter}{Enter}", "--key-pace=0", "--record=demo.cast"});
  ASSERT_EQ(demo.action, OptionsAction::Run) << demo.error;
  EXPECT_EQ(demo.options.keys, "112{Enter}30{Enter}{Enter}");
  EXPECT_EQ(demo.options.keyPaceMs, 0);
  EXPECT_EQ(demo.options.record, "demo.cast");
  // 0 and 60000 are the two ends of the accepted pace; -1 and 60001 are among the refused values
  // of the next test.
  EXPECT_EQ(ParseOptions({"--key-pace=60000"}).options.keyPaceMs, 60000);
  // An empty key script is accepted, whereas an empty --record= or --speaker-wav= is an error.
  EXPECT_EQ(ParseOptions({"--keys="}).action, OptionsAction::Run);
  EXPECT_EQ(ParseOptions({"--help"}).action, OptionsAction::Help);
  EXPECT_EQ(ParseOptions({"--version"}).action, OptionsAction::Version);
}

TEST(Options, MalformedOrUnknownAreErrorsNamingTheOption) {
  // Numbers must be bare digits: a sign or a blank is refused even where the value would fit, as
  // in +7.1 or 7.-0. Dates need a four-digit year and a day that exists in that month, so
  // 2026-02-30 fails. Flags such as --mono take no value, and a word without dashes is no option.
  const char* bad[] = {"--dos-version=6",
                       "--dos-version=6.x",
                       "--dos-version=256.0",
                       "--dos-version=-1.0",
                       "--dos-version=7.-0",
                       "--dos-version=7.-1",
                       "--dos-version=+7.1",
                       "--dos-version= 7.1",
                       "--heap=+5",
                       "--dos-version",
                       "--date=2026-02-30",
                       "--date=26-12-25",
                       "--date=2026-13-01",
                       "--heap=abc",
                       "--heap=-5",
                       "--heap",
                       "--mono=1",
                       "--registers=1",
                       "--speaker-wav=",
                       "--frobnicate",
                       "-x",
                       "mono",
                       "--keys",
                       "--keys=1{Entr}",
                       "--keys=}",
                       "--key-pace",
                       "--key-pace=",
                       "--key-pace=-1",
                       "--key-pace=60001",
                       "--key-pace=1.5",
                       "--record",
                       "--record="};
  for (const char* arg : bad) {
    const auto p = ParseOptions({arg});
    EXPECT_EQ(p.action, OptionsAction::Error) << arg;
    // The name is what comes before "=". With no "=", find gives npos and substr keeps the whole
    // argument, so "--heap=abc" and "--heap" both look for "--heap".
    const std::string name = std::string(arg).substr(0, std::string(arg).find('='));
    EXPECT_NE(p.error.find(name), std::string::npos) << p.error;
    // The message must stay on one line.
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
  }
}

TEST(Options, ErrorsShowTheArgumentEscapedAndCut) {
  struct Case {
    std::string arg;
    std::string error;
  };
  // Control bytes come out as visible escapes, so a quoted argument cannot drive the terminal, and
  // a backslash is doubled to tell it from an escape. Without the UTF-8 argument, ñ is shown as
  // its two bytes. Positions count characters from 1: in ñ12{Entr} the brace is the 4th, though ñ
  // takes two bytes. The quote of the 100,000 nines stops after 64 bytes, and the dots after it
  // mark the cut.
  const Case cases[] = {
      {"--date=\x1b]0;owned\a\n",
       "calculadora: valor no valido para --date: '\\x1b]0;owned\\x07\\n'"},
      {"--x\t\r\\\xc3\xb1",
       "calculadora: opcion desconocida o mal formada: '--x\\t\\r\\\\\\xc3\\xb1'"},
      {"--keys=ñ12{Entr}",
       "calculadora: valor no valido para --keys: '\\xc3\\xb112{Entr}' en la posicion 4: nombre "
       "desconocido"},
      {"--heap=" + std::string(100'000, '9'),
       "calculadora: valor no valido para --heap: '" + std::string(64, '9') + "'..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseOptions({c.arg}).error, c.error);
  }
}

// A key script's message keeps its place and reason whole and quotes what the line leaves of
// the script, so that the whole line stays within 160 characters.
TEST(Options, KeyScriptErrorsStayWithinTheLine) {
  // Each control takes four characters once escaped, so all 33 would need 132. The fixed words,
  // place and reason take 128 of the 160, which leaves room for the two dashes and at most seven
  // escapes.
  const std::string controls(33, '\x13');
  const std::string error = ParseOptions({"--keys=--" + controls}).error;
  EXPECT_LE(error.size(), 160u) << error;
  EXPECT_TRUE(error.starts_with("calculadora: valor no valido para --keys: '--\\x13")) << error;
  EXPECT_TRUE(error.ends_with("'... en la posicion 3: caracter de control (las teclas sin "
                              "caracter van entre llaves)"))
      << error;
}

// A value past its option's limit is refused whatever it holds, so that a host may cut a longer
// one there and still have it refused: a key script up to 64 KiB, numbers and dates up to 4096.
TEST(Options, ValuesPastTheirLimitAreRefused) {
  // A script of exactly the limit still runs; the loop below adds one character to it.
  EXPECT_EQ(ParseOptions({"--keys=" + std::string(pc::kMaxKeysValue, 'x')}).action,
            OptionsAction::Run);
  // The zeros and the 5 together are exactly the limit, and leading zeros do not change the
  // number.
  EXPECT_EQ(ParseOptions({"--heap=" + std::string(pc::kMaxShortValue - 1, '0') + "5"})
                .options.heapBytes,
            5);
  // The padded heap and pace values would still read as 5, so length alone is what refuses them.
  for (const std::string& arg :
       {"--keys=" + std::string(pc::kMaxKeysValue + 1, 'x'),
        "--heap=" + std::string(pc::kMaxShortValue, '0') + "5",
        "--key-pace=" + std::string(pc::kMaxShortValue, '0') + "5",
        "--dos-version=" + std::string(pc::kMaxShortValue, '0') + "7.10"}) {
    const auto p = ParseOptions({arg});
    // Prints only the start of the argument, which may be tens of thousands of characters long.
    EXPECT_EQ(p.action, OptionsAction::Error) << arg.substr(0, 20);
    // The message ends at the cut quote, with no place or reason after it, even for a key script.
    EXPECT_TRUE(p.error.ends_with("'...")) << p.error;
  }
}

// The forms users of other programs type: the short -h and -V, and a value after a blank as
// well as after "=".
TEST(Options, FormsAsOtherProgramsTakeThem) {
  struct Case {
    std::vector<std::string> args;
    OptionsAction action;
    std::string errorHas;  // for an error
  };
  // An option that needs a value takes the next argument whatever it looks like, so "--date
  // --mute" complains about the value '--mute'. The value is missing only when nothing follows.
  // The short forms take no value, so -h=1 is unknown.
  const Case cases[] = {
      {{"-h"}, OptionsAction::Help, ""},
      {{"-V"}, OptionsAction::Version, ""},
      {{"--date", "2024-03-15"}, OptionsAction::Run, ""},
      {{"--date=2024-03-15"}, OptionsAction::Run, ""},
      {{"--date"}, OptionsAction::Error, "calculadora: falta el valor de --date"},
      {{"--mute", "--date"}, OptionsAction::Error, "falta el valor de --date"},
      {{"--date", "--mute"}, OptionsAction::Error, "valor no valido para --date: '--mute'"},
      {{"--frobnicate"}, OptionsAction::Error, "opcion desconocida o mal formada: '--frobnicate'"},
      {{"-x"}, OptionsAction::Error, "opcion desconocida o mal formada: '-x'"},
      {{"-h=1"}, OptionsAction::Error, "opcion desconocida"},
  };
  for (const Case& c : cases) {
    const auto p = ParseOptions(c.args);
    EXPECT_EQ(p.action, c.action) << c.args[0];
    // An empty errorHas is found at position 0 of any string, so this line checks nothing for the
    // cases without an error.
    EXPECT_NE(p.error.find(c.errorHas), std::string::npos) << p.error;
    // Both cases that run give the same date, once after a blank and once after "=".
    if (c.action == OptionsAction::Run) {
      EXPECT_TRUE(p.options.fixedDate && p.options.year == 2024 && p.options.day == 15);
    }
  }
  // Two separated values followed by a flag: each value must be consumed with its option, or the
  // next argument would be read out of turn.
  const auto demo = ParseOptions({"--keys", "1{Enter}", "--key-pace", "0", "--mute"});
  ASSERT_EQ(demo.action, OptionsAction::Run) << demo.error;
  EXPECT_EQ(demo.options.keys, "1{Enter}");
  EXPECT_EQ(demo.options.keyPaceMs, 0);
  EXPECT_TRUE(demo.options.mute);
}

// In a UTF-8 locale a value is quoted with its characters, but never with controls or the
// marks that turn or hide text, and the quote stays within the same number of bytes.
TEST(Options, ErrorsInAUtf8LocaleShowTheCharacters) {
  struct Case {
    std::string arg;
    std::string shown;
  };
  // U+202E reverses the direction of text, U+200B has no width and C2 85 is a control character,
  // so all three are escaped byte by byte. A lone C3 is not a whole character and is escaped too.
  // In the last case 40 x's, the two bytes of ñ and 22 more x's make the 64 bytes.
  const Case cases[] = {
      {"--date=ñandú", "'ñandú'"},
      {"--date=a\u202eb\u200bc\xc2\x85", "'a\\xe2\\x80\\xaeb\\xe2\\x80\\x8bc\\xc2\\x85'"},
      {"--date=\xc3", "'\\xc3'"},  // cut inside a character
      {"--date=" + std::string(40, 'x') + "ñ" + std::string(30, 'x'),
       "'" + std::string(40, 'x') + "ñ" + std::string(22, 'x') + "'..."},
  };
  for (const Case& c : cases) {
    // The second argument selects the UTF-8 quoting; the tests above leave it out and get the
    // ASCII one.
    const auto p = ParseOptions({c.arg}, true);
    EXPECT_EQ(p.error, "calculadora: valor no valido para --date: " + c.shown);
  }
}

TEST(Options, HelpSaysHowToLeaveWhereTheManualIsAndWhereToReport) {
  const std::string utf8 = pc::UsageText(true);
  const std::string ascii = pc::UsageText(false);
  for (const std::string& text : {utf8, ascii}) {
    EXPECT_NE(text.find("Ctrl-C tres veces"), std::string::npos) << text;
    EXPECT_NE(text.find("man calculadora"), std::string::npos) << text;
    EXPECT_NE(text.find("autor@calculadora.example.org"), std::string::npos) << text;
    EXPECT_NE(text.find("-h, --help"), std::string::npos) << text;
  }
  EXPECT_NE(utf8.find("versión de DOS"), std::string::npos);
  EXPECT_NE(ascii.find("version de DOS"), std::string::npos);
  // A byte with its top bit set would belong to a non-ASCII character, so the plain text must have
  // none.
  EXPECT_EQ(std::count_if(ascii.begin(), ascii.end(), [](char c) { return (c & 0x80) != 0; }), 0);
  // Accented letters lose their accent, and other characters become one "?" each, however many
  // bytes they take: ¿ has two and → has three.
  EXPECT_EQ(pc::WithoutAccents("¿Año? Ñú → x"), "?Ano? Nu ? x");
}

}  // namespace
