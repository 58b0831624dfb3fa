#include "platform/pc/options.h"

#include <gtest/gtest.h>

namespace {

using pc::OptionsAction;
using pc::ParseOptions;

TEST(Options, Defaults) {
  const auto p = ParseOptions({});
  EXPECT_EQ(p.action, OptionsAction::Run);
  EXPECT_EQ(p.options.dosVersion.major, 7);
  EXPECT_EQ(p.options.dosVersion.minor, 10);
  EXPECT_FALSE(p.options.fixedDate);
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
  const auto demo =
      ParseOptions({"--keys=112{Enter}30{Enter}{Enter}", "--key-pace=0", "--record=demo.cast"});
  ASSERT_EQ(demo.action, OptionsAction::Run) << demo.error;
  EXPECT_EQ(demo.options.keys, "112{Enter}30{Enter}{Enter}");
  EXPECT_EQ(demo.options.keyPaceMs, 0);
  EXPECT_EQ(demo.options.record, "demo.cast");
  EXPECT_EQ(ParseOptions({"--key-pace=60000"}).options.keyPaceMs, 60000);
  EXPECT_EQ(ParseOptions({"--keys="}).action, OptionsAction::Run);
  EXPECT_EQ(ParseOptions({"--help"}).action, OptionsAction::Help);
  EXPECT_EQ(ParseOptions({"--version"}).action, OptionsAction::Version);
}

TEST(Options, MalformedOrUnknownAreErrorsNamingTheOption) {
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
    const std::string name = std::string(arg).substr(0, std::string(arg).find('='));
    EXPECT_NE(p.error.find(name), std::string::npos) << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
  }
}

TEST(Options, ErrorsShowTheArgumentEscapedAndCut) {
  struct Case {
    std::string arg;
    std::string error;
  };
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

}  // namespace
