// The 80 x 25 text page as a grid of characters and attributes, for building the screen a
// test expects and comparing it with the machine's cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string_view>

#include "platform/pc/cp437.h"
#include "platform/headless/headless.h"

namespace menu_test {

struct ScreenGrid {
  uint8_t ch[25][80];
  uint8_t attr[25][80];

  // Screen coordinates from 1; text in UTF-8.
  void Put(int column, int row, std::string_view text, uint8_t attribute) {
    for (char c : pc::Utf8ToCp437(text)) {
      ch[row - 1][column - 1] = static_cast<uint8_t>(c);
      attr[row - 1][column - 1] = attribute;
      ++column;
    }
  }

  // The double frame, in screen coordinates.
  void Frame(int left, int top, int right, int bottom, uint8_t attribute) {
    for (int column = left + 1; column < right; ++column) {
      Put(column, top, "═", attribute);
      Put(column, bottom, "═", attribute);
    }
    for (int row = top + 1; row < bottom; ++row) {
      Put(left, row, "║", attribute);
      Put(right, row, "║", attribute);
    }
    Put(left, top, "╔", attribute);
    Put(right, top, "╗", attribute);
    Put(left, bottom, "╚", attribute);
    Put(right, bottom, "╝", attribute);
  }
};

inline ScreenGrid Capture(const pc::HeadlessMachine& pcm) {
  ScreenGrid g;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      g.ch[row - 1][column - 1] = pcm.CharAt(column, row);
      g.attr[row - 1][column - 1] = pcm.AttrAt(column, row);
    }
  }
  return g;
}

// Names the first differing cells and shows the screen as it is.
inline void ExpectScreen(const pc::HeadlessMachine& pcm, const ScreenGrid& expected) {
  std::ostringstream diffs;
  int count = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const uint8_t c = pcm.CharAt(column, row), a = pcm.AttrAt(column, row);
      const uint8_t ec = expected.ch[row - 1][column - 1], ea = expected.attr[row - 1][column - 1];
      if (c != ec || a != ea) {
        if (++count <= 8) {
          diffs << "  (" << column << "," << row << "): '" << pc::Cp437ToUtf8(c) << "' attr "
                << std::hex << int{a} << ", expected '" << pc::Cp437ToUtf8(ec) << "' attr "
                << int{ea} << std::dec << "\n";
        }
      }
    }
  }
  EXPECT_EQ(count, 0) << "cells differ:\n" << diffs.str() << "screen:\n" << pcm.Screen();
}

}  // namespace menu_test
