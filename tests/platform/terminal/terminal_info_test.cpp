#include "platform/terminal/terminal_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

void PutLittle(std::string& out, int value, int bytes) {
  for (int k = 0; k < bytes; ++k) {
    out += static_cast<char>((value >> (8 * k)) & 0xFF);
  }
}

// A compiled entry with the given numbers (max_colors is number 13) and strings (key_mouse is
// string 355), in the format magic selects. Names and booleans take an odd number of bytes, so
// the numbers need the padding byte.
std::string Entry(int magic, std::vector<int> numbers, int stringCount, bool mouse) {
  const std::string names("xt|test\0", 8);
  const int bools = 3;
  const std::string table = std::string("\x1b[M") + '\0';
  std::string out;
  PutLittle(out, magic, 2);
  PutLittle(out, static_cast<int>(names.size()), 2);
  PutLittle(out, bools, 2);
  PutLittle(out, static_cast<int>(numbers.size()), 2);
  PutLittle(out, stringCount, 2);
  PutLittle(out, static_cast<int>(table.size()), 2);
  out += names;
  out += std::string(bools, '\1');
  if (out.size() % 2 != 0) {
    out += '\0';
  }
  for (int n : numbers) {
    PutLittle(out, n, magic == 0432 ? 2 : 4);
  }
  for (int s = 0; s < stringCount; ++s) {
    PutLittle(out, s == 355 && mouse ? 0 : -1, 2);
  }
  return out + table;
}

std::vector<int> Numbers(int colors) {
  std::vector<int> n(15, -1);
  n[0] = 80;
  n[13] = colors;
  return n;
}

TEST(Terminfo, ParsesBothFormats) {
  struct Case {
    const char* what;
    std::string data;
    int colors;
    bool mouse;
  };
  const std::vector<Case> cases = {
      {"original format", Entry(0432, Numbers(8), 400, true), 8, true},
      {"32-bit numbers", Entry(01036, Numbers(0x1000000), 400, true), 0x1000000, true},
      {"no key_mouse", Entry(0432, Numbers(256), 400, false), 256, false},
      {"strings end before key_mouse", Entry(0432, Numbers(8), 100, true), 8, false},
      {"numbers end before max_colors", Entry(0432, {80, 1, 24}, 400, true), -1, true},
      {"max_colors absent", Entry(0432, Numbers(-1), 400, true), -1, true},
  };
  for (const Case& c : cases) {
    const auto entry = ParseTerminfo(c.data);
    ASSERT_TRUE(entry.has_value()) << c.what;
    EXPECT_EQ(entry->colors, c.colors) << c.what;
    EXPECT_EQ(entry->mouse, c.mouse) << c.what;
  }
  EXPECT_FALSE(ParseTerminfo("#!/bin/sh\necho not terminfo\n"));
  const std::string whole = Entry(0432, Numbers(8), 400, true);
  EXPECT_FALSE(ParseTerminfo(whole.substr(0, whole.size() - 2))) << "truncated";
}

TEST(Terminfo, ReadsTheSystemsEntries) {
  const auto xterm = LoadTerminfo("xterm-256color");
  if (!xterm) {
    GTEST_SKIP() << "no terminfo entry for xterm-256color here";
  }
  EXPECT_EQ(xterm->colors, 256);
  EXPECT_TRUE(xterm->mouse);
  if (const auto vt = LoadTerminfo("vt220")) {
    EXPECT_FALSE(vt->mouse);
  }
  EXPECT_FALSE(LoadTerminfo("no-such-terminal-anywhere"));
  EXPECT_FALSE(LoadTerminfo("../x/xterm"));
}

TEST(Terminfo, WhatTheRendererAndHostMakeOfIt) {
  const TerminfoEntry many{.colors = 256, .mouse = true}, eight{.colors = 8, .mouse = true},
      noMouse{.colors = -1, .mouse = false};
  struct Case {
    const char* term;
    const char* colorterm;
    std::optional<TerminfoEntry> entry;
    bool sixteen, shape, mouse;
  };
  const std::vector<Case> cases = {
      {"xterm-256color", "", many, true, true, true},
      {"xterm", "", eight, true, true, true},  // every xterm today shows 90-97
      {"xterm-color", "", eight, true, true, true},
      {"rxvt", "", eight, true, true, true},
      {"vt100", "", eight, false, true, true},
      {"screen-256color", "", many, true, true, true},
      {"xterm", "truecolor", eight, true, true, true},
      {"screen", "", eight, false, true, true},
      {"linux", "", eight, false, false, true},
      {"linux", "truecolor", eight, false, false, true},
      {"vt220", "", noMouse, false, true, false},
      {"unknown-terminal", "", std::nullopt, true, true, true},
      {"dumb", "", std::nullopt, true, true, false},
      {"", "", std::nullopt, true, true, false},
  };
  for (const Case& c : cases) {
    const TerminalTraits t = DescribeTerminal(c.term, c.colorterm, c.entry);
    EXPECT_EQ(t.caps.sixteenColors, c.sixteen) << c.term << " " << c.colorterm;
    EXPECT_EQ(t.caps.cursorShape, c.shape) << c.term;
    EXPECT_EQ(t.mouse, c.mouse) << c.term;
  }
}

}  // namespace
}  // namespace pc
