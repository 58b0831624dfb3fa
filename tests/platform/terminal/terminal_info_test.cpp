/*
 * Builds compiled terminfo entries in memory and checks what the parser, the loader and the
 * terminal description make of them. The helpers assemble a binary entry from a number array, a
 * string count and chosen strings, so a test can leave out or shorten one part at a time. The
 * parse tests hand those bytes straight to ParseTerminfo, and the file test writes them below a
 * temporary directory that TERMINFO names for LoadTerminfo. DescribeTerminal gets hand-made
 * entries instead, so its table does not depend on parsing. One test reads the host's own
 * database, and so has to cope with entries that are not installed.
 */
#include "platform/terminal/terminal_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pc {
namespace {

// Writes the low bytes of value, least significant first, and drops the rest: 0432 is 11Ah, so two
// bytes give 1Ah 01h. A value of -1 becomes FFh in each byte, which is how an absent number or
// string is stored.
void PutLittle(std::string& out, int value, int bytes) {
  for (int k = 0; k < bytes; ++k) {
    out += static_cast<char>((value >> (8 * k)) & 0xFF);
  }
}

// A compiled entry with the given numbers (max_colors is number 13) and strings (key_mouse is
// string 355), in the format magic selects. Names and booleans take an odd number of bytes, so
// the numbers need the padding byte.
std::string Entry(int magic, std::vector<int> numbers, int stringCount, bool mouse,
                  const std::vector<std::pair<int, std::string>>& strings = {}) {
  // The explicit length keeps the NUL that ends the names. The 12-byte header, these 8 bytes and
  // the 3 booleans make 23, the odd size that calls for padding.
  const std::string names("xt|test\0", 8);
  const int bools = 3;
  // The mouse string sits at offset 0 and takes 4 bytes with its NUL, so the first string from the
  // list starts at offset 4.
  std::string table = std::string("\x1b[M") + '\0';
  std::vector<int> offsets(static_cast<size_t>(stringCount), -1);
  // With a count of 355 or less there is no slot for key_mouse, so the mouse flag has no effect
  // then.
  if (mouse && stringCount > 355) {
    offsets[355] = 0;
  }
  // An index must be below stringCount, as it is used unchecked. The offset is taken before the
  // text is appended, so it points at the first byte of the value.
  for (const auto& [index, value] : strings) {
    offsets[static_cast<size_t>(index)] = static_cast<int>(table.size());
    table += value;
    table += '\0';
  }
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
    // Only the numbers widen with the other magic; string offsets stay at two bytes in both
    // formats.
    PutLittle(out, n, magic == 0432 ? 2 : 4);
  }
  for (const int offset : offsets) {
    PutLittle(out, offset, 2);
  }
  return out + table;
}

// Fifteen slots are enough to hold number 13; those not set stay -1, which means absent.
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
  // An absent max_colors is reported as -1 whether its slot holds -1 or the array stops short of
  // it, and the rest of the entry is still read. The value 0x1000000 needs 25 bits, so it survives
  // only in the format with 32-bit numbers.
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
  // The first two bytes, 23h 21h, read as 2123h, which is neither magic number.
  EXPECT_FALSE(ParseTerminfo("#!/bin/sh\necho not terminfo\n"));
  const std::string whole = Entry(0432, Numbers(8), 400, true);
  // This takes the last NUL and the M before it, leaving the string table two bytes shorter than
  // the header says.
  EXPECT_FALSE(ParseTerminfo(whole.substr(0, whole.size() - 2))) << "truncated";
}

// smacs 25, smcup 28, rmacs 38, acsc 146, enacs 155; padding ($<n>) is dropped.
TEST(Terminfo, AlternateScreenAndLineDrawing) {
  // For smcup just its presence is checked, as alternateScreen; the other four come back as text,
  // in the order acsc, smacs, rmacs, enacs.
  const auto entry = ParseTerminfo(Entry(0432, Numbers(8), 400, false,
                                         {{25, "\x1b(0$<2>"},
                                          {28, "\x1b[?1049h"},
                                          {38, "\x1b(B$<4/>"},
                                          {146, "qqxxlk"},
                                          {155, "\x1b)0"}}));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->alternateScreen);
  EXPECT_EQ(entry->alternate, (AlternateCharset{"qqxxlk", "\x1b(0", "\x1b(B", "\x1b)0"}));

  // Without these strings the entry is still valid and the fields keep their defaults.
  const auto bare = ParseTerminfo(Entry(0432, Numbers(8), 400, false));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->alternateScreen);
  EXPECT_EQ(bare->alternate, AlternateCharset{});
}

// An entry's place holding a FIFO (nobody writing), a device or a huge file: passed over at
// once, while a sound entry beside them is read.
TEST(Terminfo, ReadsOnlySmallRegularFiles) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/terminfo-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Entries are looked up in a subdirectory named after the first letter of the terminal name,
  // hence t for the t- names below.
  const std::string base = std::string(dir) + "/t";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  const std::string entry = Entry(0432, Numbers(88), 400, true);
  {
    FILE* f = fopen((base + "/t-good").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(entry.data(), 1, entry.size(), f);
    fclose(f);
  }
  ASSERT_EQ(mkfifo((base + "/t-fifo").c_str(), 0600), 0);
  // Making a device node needs privileges; a link to an existing one leads to an endless file
  // without them.
  ASSERT_EQ(symlink("/dev/zero", (base + "/t-zero").c_str()), 0);
  {
    FILE* f = fopen((base + "/t-huge").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(entry.data(), 1, entry.size(), f);  // a sound start, then far too long
    // This stretches the file to one byte over the limit. The entry, still buffered, is written at
    // the start on fclose and does not change that size.
    ASSERT_EQ(ftruncate(fileno(f), static_cast<off_t>(kMaxTerminfoBytes) + 1), 0);
    fclose(f);
  }
  const char* old = getenv("TERMINFO");
  // A copy is needed because setenv may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("TERMINFO", dir, 1);
  // All four results are collected before the first check on them, since a failed ASSERT_TRUE
  // returns at once and would leave TERMINFO changed and the files in place.
  const auto good = LoadTerminfo("t-good");
  const auto fifo = LoadTerminfo("t-fifo");
  const auto zero = LoadTerminfo("t-zero");
  const auto huge = LoadTerminfo("t-huge");
  if (old != nullptr) {
    setenv("TERMINFO", saved.c_str(), 1);
  } else {
    unsetenv("TERMINFO");
  }
  for (const char* name : {"t-good", "t-fifo", "t-zero", "t-huge"}) {
    unlink((base + "/" + name).c_str());
  }
  // rmdir removes empty directories only, so the files go first, then the inner directory, then
  // the outer.
  rmdir(base.c_str());
  rmdir(dir);

  ASSERT_TRUE(good);
  EXPECT_EQ(good->colors, 88);
  EXPECT_FALSE(fifo);
  EXPECT_FALSE(zero);
  EXPECT_FALSE(huge);
}

TEST(Terminfo, ReadsTheSystemsEntries) {
  const auto xterm = LoadTerminfo("xterm-256color");
  if (!xterm) {
    GTEST_SKIP() << "no terminfo entry for xterm-256color here";
  }
  EXPECT_EQ(xterm->colors, 256);
  EXPECT_TRUE(xterm->mouse);
  // The older terminals may be missing from a small database even where xterm-256color exists, so
  // their checks run only if an entry is found.
  if (const auto vt = LoadTerminfo("vt220")) {
    EXPECT_FALSE(vt->mouse);
  }
  EXPECT_TRUE(xterm->alternateScreen);
  EXPECT_EQ(xterm->alternate.enter, "\x1b(0");
  EXPECT_EQ(xterm->alternate.exit, "\x1b(B");
  EXPECT_NE(xterm->alternate.pairs.find("qq"), std::string::npos);
  if (const auto vt = LoadTerminfo("vt100")) {
    EXPECT_FALSE(vt->alternateScreen);
    EXPECT_EQ(vt->alternate.enter, "\x0e");
    EXPECT_EQ(vt->alternate.exit, "\x0f");
  }
  EXPECT_FALSE(LoadTerminfo("no-such-terminal-anywhere"));
  EXPECT_FALSE(LoadTerminfo("../x/xterm"));
}

// Bright colours as 90-97 on the xterm family even where its entry says 8; bold elsewhere.
TEST(Terminfo, WhatTheRendererAndHostMakeOfIt) {
  const TerminfoEntry many{.colors = 256, .mouse = true, .alternateScreen = true};
  const TerminfoEntry eight{.colors = 8, .mouse = true, .alternateScreen = true};
  const TerminfoEntry plain{.colors = 8, .mouse = false, .alternateScreen = false};
  const TerminfoEntry noColors{.colors = -1, .mouse = false, .alternateScreen = false};
  struct Case {
    const char* term;
    const char* colorterm;
    std::optional<TerminfoEntry> entry;
    bool sixteen, shape, cursorColor, mouse, alternateScreen;
  };
  // A std::nullopt entry stands for a terminal without one: most features are then assumed, but
  // dumb and an empty name get no mouse. The name xterm-color counts as family and xtermish does
  // not, so a bare prefix match is not enough. For linux, neither COLORTERM nor the entry turns on
  // sixteen colours, while screen gains them when its entry has 256.
  const std::vector<Case> cases = {
      {"xterm-256color", "", many, true, true, true, true, true},
      {"xterm", "", eight, true, true, true, true, true},
      {"xterm-color", "", eight, true, true, true, true, true},
      {"rxvt", "", eight, true, true, true, true, true},
      {"st", "", eight, true, true, true, true, true},
      {"xterm", "truecolor", eight, true, true, true, true, true},
      {"screen-256color", "", many, true, true, true, true, true},
      {"screen", "", eight, false, true, true, true, true},
      {"vt100", "", plain, false, true, true, false, false},
      {"xtermish", "", plain, false, true, true, false, false},  // not of the family
      {"linux", "", eight, false, false, false, true, true},
      {"linux", "truecolor", eight, false, false, false, true, true},
      {"vt220", "", noColors, false, true, true, false, false},
      {"unknown-terminal", "", std::nullopt, true, true, true, true, true},
      {"dumb", "", std::nullopt, true, true, true, false, true},
      {"", "", std::nullopt, true, true, true, false, true},
  };
  for (const Case& c : cases) {
    const TerminalTraits t = DescribeTerminal(c.term, c.colorterm, c.entry);
    EXPECT_EQ(t.caps.sixteenColors, c.sixteen) << c.term << " " << c.colorterm;
    EXPECT_EQ(t.caps.cursorShape, c.shape) << c.term;
    EXPECT_EQ(t.caps.cursorColor, c.cursorColor) << c.term;
    EXPECT_EQ(t.mouse, c.mouse) << c.term;
    EXPECT_EQ(t.alternateScreen, c.alternateScreen) << c.term;
  }
}

}  // namespace
}  // namespace pc
