#include "screen/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/headless/headless.h"

namespace {

using pc::HeadlessMachine;

// Rows top..bottom, columns left..right of the screen as text.
std::vector<std::string> Block(const HeadlessMachine& pcm, int left, int top, int right,
                               int bottom) {
  std::vector<std::string> rows;
  for (int row = top; row <= bottom; ++row) {
    rows.push_back(pcm.Text(left, row, right - left + 1));
  }
  return rows;
}

// Fills the screen with dots in light grey on black so that untouched cells show.
void FillWithDots() {
  for (uint16_t cell = 0; cell < 80 * 25; ++cell) {
    Mem(kColorTextSegment, static_cast<uint16_t>(2 * cell)) = '.';
    Mem(kColorTextSegment, static_cast<uint16_t>(2 * cell + 1)) = 0x07;
  }
}

TEST(DrawFrame, PopUpFrameCellsCornersAndStateLeftBehind) {
  HeadlessMachine pcm;
  FillWithDots();
  const auto r = pcm.Run([] { DrawFrame(12, 3, 61, 17, 2, 0, 0, false); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_EQ(pcm.ElapsedMs(), 0);  // step delay 0: no pause at all
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      std::string want = ".";
      uint8_t attr = 0x07;
      const bool hEdge = row == 3 || row == 17;
      const bool vEdge = col == 12 || col == 61;
      if (hEdge && col > 12 && col < 61) {
        want = "═";
      } else if (vEdge && row > 3 && row < 17) {
        want = "║";
      } else if (hEdge && vEdge) {
        want = row == 3 ? (col == 12 ? "╔" : "╗") : (col == 12 ? "╚" : "╝");
      }
      if (want != ".") {
        attr = 0x02;
      }
      ASSERT_EQ(pcm.Text(col, row, 1), want) << col << "," << row;
      ASSERT_EQ(pcm.AttrAt(col, row), attr) << col << "," << row;
    }
  }
  // Start-up attribute, the normal cursor shown just behind the "╝".
  EXPECT_EQ(CurrentAttribute(), StartupAttribute());
  EXPECT_TRUE(pcm.CursorVisible());
  EXPECT_EQ(pc::M().cursorStart, 6);
  EXPECT_EQ(pc::M().cursorEnd, 7);
  EXPECT_EQ(pcm.CursorX(), 62);
  EXPECT_EQ(pcm.CursorY(), 17);
  EXPECT_EQ(pc::M().console.right, 80);  // no window made
}

// The drawing order, seen by stopping the virtual clock between the delayed steps: top and
// bottom edge column by column, then both sides row by row, the corners last.
TEST(DrawFrame, EdgesGrowFromTheTopLeftWithTheStepDelayAndCornersComeLast) {
  const std::vector<std::vector<std::string>> stages = {
      {" ═  ", "    ", "    "}, {" ═  ", "    ", " ═  "}, {" ══ ", "    ", " ═  "},
      {" ══ ", "    ", " ══ "}, {" ═══", "    ", " ══ "}, {" ═══", "    ", " ═══"},
      {" ═══", "║   ", " ═══"}, {" ═══", "║  ║", " ═══"}, {" ═══", "║  ║", "║═══"},
      {" ═══", "║  ║", "║══║"},
  };
  for (size_t k = 0; k < stages.size(); ++k) {
    HeadlessMachine pcm;
    // The k-th step's delay runs from k*100 to (k+1)*100 ms.
    pcm.SetTimeLimitMs(static_cast<int64_t>(k) * 100 + 50);
    const auto r = pcm.Run([] { DrawFrame(2, 2, 5, 4, 15, 0, 100, false); });
    ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::WaitingForInput);
    EXPECT_EQ(Block(pcm, 2, 2, 5, 4), stages[k]) << "after step " << k + 1;
  }
  HeadlessMachine pcm;
  pcm.Run([] { DrawFrame(2, 2, 5, 4, 15, 0, 100, false); });
  EXPECT_EQ(Block(pcm, 2, 2, 5, 4), (std::vector<std::string>{"╔══╗", "║  ║", "╚══╝"}));
  // 2 x delay x ((right - left) + (bottom - top))
  EXPECT_EQ(pcm.ElapsedMs(), 2 * 100 * (3 + 2));
}

TEST(DrawFrame, DegenerateFramesLeaveTheLastCornerWritten) {
  struct Case {
    int left, top, right, bottom;
    std::vector<std::string> block;  // the frame's rectangle afterwards
  };
  const Case cases[] = {
      // left = right: no horizontal edge; "╗" over "╔", "╝" over "╚".
      {10, 5, 10, 8, {"╗", "║", "║", "╝"}},
      // top = bottom: no side; "╚" over "╔", "╝" over "╗".
      {5, 10, 8, 10, {"╚══╝"}},
      // a single cell ends with the last corner.
      {20, 20, 20, 20, {"╝"}},
  };
  for (const Case& c : cases) {
    HeadlessMachine pcm;
    pcm.Run([&] {
      DrawFrame(static_cast<int16_t>(c.left), static_cast<int16_t>(c.top),
                static_cast<int16_t>(c.right), static_cast<int16_t>(c.bottom), 14, 1, 0, false);
    });
    EXPECT_EQ(Block(pcm, c.left, c.top, c.right, c.bottom), c.block) << c.left << "," << c.top;
    EXPECT_EQ(pcm.AttrAt(c.right, c.bottom), 0x1E);
  }
}

// The edge loops count with a byte: an upper bound of 255 ends them after exactly 254 and 1
// steps, which the step delay makes visible as time.
TEST(DrawFrame, AnUpperBoundOf255EndsTheByteLoop) {
  HeadlessMachine pcm;
  const auto r = pcm.Run([] { DrawFrame(1, 1, 255, 2, 7, 0, 1, false); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_EQ(pcm.ElapsedMs(), 2 * 1 * ((255 - 1) + (2 - 1)));
}

TEST(DrawFrame, InsideAWindowTheFrameLandsRelativeToIt) {
  HeadlessMachine pcm;
  pcm.Run([] {
    SetWindow(3, 3, 78, 22);
    DrawFrame(15, 10, 50, 18, 14, 0, 0, false);
  });
  std::string topEdge = "╔";
  for (int k = 0; k < 34; ++k) {
    topEdge += "═";
  }
  EXPECT_EQ(pcm.Text(17, 12, 36), topEdge + "╗");
  EXPECT_EQ(pcm.Text(17, 16, 1), "║");
  EXPECT_EQ(pcm.Text(52, 16, 1), "║");
  EXPECT_EQ(pcm.Text(17, 20, 1), "╚");
  EXPECT_EQ(pcm.Text(52, 20, 1), "╝");
  EXPECT_EQ(pcm.AttrAt(52, 20), 0x0E);
  EXPECT_EQ(pcm.Text(15, 10, 1), " ");  // nothing at the numbers taken as screen cells
  EXPECT_EQ(pc::M().console.left, 3);   // the window stays
  EXPECT_EQ(pc::M().console.bottom, 22);
}

TEST(DrawFrame, MakeWindowTakesTheInsideAsScreenCoordinates) {
  struct Case {
    int windowLeft, windowTop, windowRight, windowBottom;  // the window before
    int left, top, right, bottom;                          // the frame
    int wantLeft, wantTop, wantRight, wantBottom;          // the window after
  };
  const Case cases[] = {
      // The menu's outer frame on the whole screen.
      {1, 1, 80, 25, 2, 2, 79, 23, 3, 3, 78, 22},
      // Inside another window the frame is drawn relative to it, the new window is not.
      {3, 3, 78, 22, 2, 2, 10, 6, 3, 3, 9, 5},
      // An empty inside is refused and the window stays as it was.
      {1, 1, 80, 25, 5, 5, 6, 8, 1, 1, 80, 25},
      {3, 3, 78, 22, 10, 4, 20, 5, 3, 3, 78, 22},
  };
  for (const Case& c : cases) {
    HeadlessMachine pcm;
    pcm.Run([&] {
      SetWindow(c.windowLeft, c.windowTop, c.windowRight, c.windowBottom);
      DrawFrame(static_cast<int16_t>(c.left), static_cast<int16_t>(c.top),
                static_cast<int16_t>(c.right), static_cast<int16_t>(c.bottom), 15, 1, 0, true);
    });
    const auto& con = pc::M().console;
    EXPECT_EQ(con.left, c.wantLeft) << c.left << "," << c.top;
    EXPECT_EQ(con.top, c.wantTop);
    EXPECT_EQ(con.right, c.wantRight);
    EXPECT_EQ(con.bottom, c.wantBottom);
    // The frame's top-left corner, in the coordinates of the window it was drawn in.
    EXPECT_EQ(pcm.Text(c.windowLeft + c.left - 1, c.windowTop + c.top - 1, 1), "╔");
    EXPECT_EQ(CurrentAttribute(), StartupAttribute());
    EXPECT_TRUE(pcm.CursorVisible());
  }
  // A window that was made puts the cursor on its top-left cell.
  HeadlessMachine pcm;
  pcm.Run([] { DrawFrame(2, 2, 79, 23, 15, 1, 0, true); });
  EXPECT_EQ(pcm.CursorX(), 3);
  EXPECT_EQ(pcm.CursorY(), 3);
}

}  // namespace
