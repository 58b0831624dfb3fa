/*
 * Runs the mouse calls inside a headless machine and compares what they report with the state set
 * up beforehand. Pointer state arrives either straight through the machine's mouse fields or as a
 * scripted event, which needs a wait such as KeyPressed before MouseStatus can see it. Positions
 * are read back in driver units, eight to a text cell and counted from 0, so cell (22, 7) reads as
 * (168, 48).
 */
#include "screen/mouse_access.h"

#include <gtest/gtest.h>

#include "platform/pc/console.h"
#include "platform/headless/headless.h"
#include "platform/pc/machine.h"
#include "platform/pc/mouse.h"

namespace {

TEST(MouseAccess, StatusPassesTheDriversReadingOnUnchanged) {
  pc::HeadlessMachine pcm;
  struct Case {
    int x, y, buttons;
  };
  // On a cell, between cells, beyond the 80 columns, and the largest 16-bit values.
  const Case cases[] = {{168, 48, 1}, {3, 5, 2}, {639, 199, 4}, {1000, 400, 7}, {65535, 65535, 0}};
  for (const Case& c : cases) {
    auto& mouse = pc::M().mouse;
    mouse.x = c.x;
    mouse.y = c.y;
    mouse.buttons = c.buttons;
    // No case expects these starting values, so a call that left its outputs unwritten would fail.
    uint32_t x = 1, y = 1, buttons = 9;
    pcm.Run([&] { MouseStatus(x, y, buttons); });
    EXPECT_EQ(x, static_cast<uint32_t>(c.x));
    EXPECT_EQ(y, static_cast<uint32_t>(c.y));
    EXPECT_EQ(buttons, static_cast<uint32_t>(c.buttons));
  }
}

TEST(MouseAccess, StatusReadsAScriptedPointerInDriverUnits) {
  pc::HeadlessMachine pcm;
  pcm.Mouse(22, 7, 2);
  uint32_t x = 0, y = 0, buttons = 0;
  pcm.Run([&] {
    KeyPressed();  // a wait, which hands the pointer event over
    MouseStatus(x, y, buttons);
  });
  EXPECT_EQ(x, 168u);
  EXPECT_EQ(y, 48u);
  EXPECT_EQ(buttons, 2u);
}

TEST(MouseAccess, OneHideAfterManyShowsHidesAndResetShowsAgain) {
  pc::HeadlessMachine pcm;
  // Each flag starts as the opposite of what is expected, so a step that never ran shows up as a
  // failure.
  bool afterReset = false, afterShows = false, afterHide = true, afterSecondReset = false;
  pcm.Run([&] {
    MouseReset();
    afterReset = pc::MousePointerVisible();
    // A driver that counted shows would need a thousand hides here; one has to be enough.
    for (int k = 0; k < 1000; ++k) {
      MouseShow();
    }
    afterShows = pc::MousePointerVisible();
    MouseHide();
    afterHide = pc::MousePointerVisible();
    MouseReset();
    afterSecondReset = pc::MousePointerVisible();
  });
  EXPECT_TRUE(afterReset);
  EXPECT_TRUE(afterShows);
  EXPECT_FALSE(afterHide);
  EXPECT_TRUE(afterSecondReset);
}

// The driver's reset puts the pointer in the middle of the screen (column 41, row 13), on no
// label of the menu, wherever it rested before.
TEST(MouseAccess, ResetCentresThePointer) {
  pc::HeadlessMachine pcm;
  pcm.Mouse(22, 7, 0);
  uint32_t x = 0, y = 0, buttons = 9;
  pcm.Run([&] {
    KeyPressed();
    MouseReset();
    MouseStatus(x, y, buttons);
  });
  EXPECT_EQ(x, 320u);
  EXPECT_EQ(y, 96u);
  EXPECT_EQ(buttons, 0u);
}

TEST(MouseAccess, WithoutADriverNoButtonIsEverHeld) {
  pc::Options o;
  o.mouse = false;
  pc::HeadlessMachine pcm(o);
  // The scripted button is held down, yet all three outputs must come back as 0 instead of keeping
  // their 9.
  pcm.Mouse(22, 7, 1);
  uint32_t x = 9, y = 9, buttons = 9;
  bool visible = true;
  pcm.Run([&] {
    MouseReset();
    MouseShow();
    KeyPressed();
    MouseStatus(x, y, buttons);
    visible = pc::MousePointerVisible();
  });
  EXPECT_EQ(buttons, 0u);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
  EXPECT_FALSE(visible);
}

}  // namespace
