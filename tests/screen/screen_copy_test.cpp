/*
 * Checks that a saved text screen comes back byte for byte, that copies nest, and that a lack of
 * memory ends the run in an orderly way. The tests fill video memory directly, call the screen
 * routines inside a headless machine's Run, and then compare video memory, the free heap and the
 * console state. Each copy takes 4000 bytes, 80 x 25 cells of a character and an attribute, and
 * restoring gives them back to the heap.
 */
#include "screen/screen_copy.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/dos.h"
#include "platform/headless/headless.h"
#include "screen/frame.h"
#include "sound/melody.h"

namespace {

using pc::HeadlessMachine;

// Mode 7 is the monochrome text mode, whose video memory lies in a segment of its own; the helpers
// below go through here so that they work in either mode.
uint16_t TextSegment() {
  return Mem(kBiosDataSegment, kVideoModeOffset) == 7 ? kMonoTextSegment : kColorTextSegment;
}

// Every character and attribute value somewhere on the screen, the blink bit included.
void FillWithPattern() {
  for (uint16_t k = 0; k < 4000; ++k) {
    // The k / 160 term shifts each row by one more: byte 0 holds 0 and byte 160 holds 1121 mod 256
    // = 97. Without it the pattern would repeat every eight rows, and a row restored to the wrong
    // place could go unnoticed.
    Mem(TextSegment(), k) = static_cast<uint8_t>(k * 7 + k / 160);
  }
}

std::array<uint8_t, 4000> ScreenBytes() {
  std::array<uint8_t, 4000> bytes{};
  for (uint16_t k = 0; k < 4000; ++k) {
    bytes[k] = Mem(TextSegment(), k);
  }
  return bytes;
}

TEST(ScreenCopy, SaveAndRestoreGiveBackEveryByteInColourAndMono) {
  for (const bool mono : {false, true}) {
    pc::Options o;
    o.mono = mono;
    HeadlessMachine pcm(o);
    ASSERT_EQ(TextSegment(), mono ? kMonoTextSegment : kColorTextSegment);
    const int32_t heapBefore = pc::M().heapFree;
    FillWithPattern();
    const auto before = ScreenBytes();
    Mem(TextSegment(), 4000) = 0x55;  // the byte behind the copy
    ScreenBuffer* buffer = nullptr;
    const auto r = pcm.Run([&] {
      SaveScreen(buffer);
      // ASSERT leaves only the lambda, not the test, but it keeps the loop below from reading
      // through a null buffer.
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(pc::M().heapFree, heapBefore - 4000);
      for (int k = 0; k < 4000; ++k) {
        ASSERT_EQ(buffer->bytes[k], before[k]) << k;
      }
      SetBackground(4);
      ClearWindow();
      DrawFrame(12, 3, 61, 17, 2, 0, 0, false);
      // Changed between save and restore: a restore that ran one byte too far would overwrite this
      // value.
      Mem(TextSegment(), 4000) = 0xAA;
      RestoreScreen(buffer);
    });
    ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
    EXPECT_EQ(ScreenBytes(), before) << (mono ? "mode 7" : "mode 3");
    EXPECT_EQ(Mem(TextSegment(), 4000), 0xAA);  // 4000 bytes and no more
    EXPECT_EQ(pc::M().heapFree, heapBefore);
    // Only video memory is put back: the cursor stays behind the frame's last corner.
    EXPECT_EQ(pcm.CursorX(), 62);
    EXPECT_EQ(pcm.CursorY(), 17);
  }
}

TEST(ScreenCopy, NestedCopiesComeBackInReverseOrder) {
  HeadlessMachine pcm;
  FillWithPattern();
  const auto menu = ScreenBytes();
  const int32_t heapBefore = pc::M().heapFree;
  pcm.Run([&] {
    ScreenBuffer* outer = nullptr;
    ScreenBuffer* inner = nullptr;
    SaveScreen(outer);
    DrawFrame(2, 2, 79, 23, 15, 1, 0, false);
    const auto screen = ScreenBytes();
    SaveScreen(inner);
    // Two copies are held at once, 2 x 4000 bytes.
    EXPECT_EQ(pc::M().heapFree, heapBefore - 8000);
    DrawFrame(15, 10, 50, 18, 14, 0, 0, false);
    RestoreScreen(inner);
    EXPECT_EQ(ScreenBytes(), screen);
    RestoreScreen(outer);
  });
  EXPECT_EQ(ScreenBytes(), menu);
  EXPECT_EQ(pc::M().heapFree, heapBefore);
}

TEST(ScreenCopy, HasFreeMemoryComparesTheWholeFreeMemory) {
  struct Case {
    int32_t free;
    int16_t wanted;
    bool result;
  };
  // 524288 has only zeros in its low 16 bits, so a comparison cut to 16 bits would find no free
  // memory. A negative request fits even when nothing is free; read as unsigned, -1 would be 65535
  // and be refused.
  const Case cases[] = {
      {0, 0, true},         {0, -1, true},         {0, -32768, true},
      {3999, 4000, false},  {4000, 4000, true},    {32766, 32767, false},
      {32767, 32767, true}, {524288, 32767, true}, {524288, -4000, true},
  };
  HeadlessMachine pcm;
  for (const Case& c : cases) {
    pc::M().heapFree = c.free;
    bool result = !c.result;
    pcm.Run([&] { result = HasFreeMemory(c.wanted); });
    EXPECT_EQ(result, c.result) << c.free << " free, " << c.wanted << " wanted";
  }
}

// Too little memory for a copy ends the run from inside SaveScreen; so does an allocation that
// is refused although the free memory was enough.
TEST(ScreenCopy, LackOfMemoryStopsTheProgram) {
  struct Case {
    int32_t free;
    int allocationsToFail;
  };
  for (const Case c : {Case{3999, 0}, Case{0, 0}, Case{524288, 1}}) {
    HeadlessMachine pcm;
    // As during the run: the player's routine on INT 1Ch, a window and colours of a screen.
    SavedTimerTick = DosGetVector(0x1C);
    DosSetVector(0x1C, AddressOf(TimerTickHandler));
    pcm.Run([] {
      SetWindow(3, 3, 78, 22);
      SetBackground(1);
      ClearWindow();
      Write("menu");
    });
    // Set only after the menu has been drawn, so that the shortage meets SaveScreen alone.
    pc::M().heapFree = c.free;
    pc::M().allocationsToFail = c.allocationsToFail;
    ScreenBuffer* buffer = nullptr;
    bool returned = false;
    const auto r = pcm.Run([&] {
      SaveScreen(buffer);
      returned = true;
    });
    ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Ended) << c.free;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(returned);
    EXPECT_EQ(buffer, nullptr);
    // 25 rows in all: a blank one, the message on row 2, and 23 empty ones. The cursor is
    // therefore expected at the start of row 3.
    std::string want = "\nError en asignación de memoria...\n";
    want += std::string(23, '\n');
    EXPECT_EQ(pcm.Screen(), want);
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        ASSERT_EQ(pcm.AttrAt(col, row), 0x07) << col << "," << row;
      }
    }
    EXPECT_EQ(pcm.CursorX(), 1);
    EXPECT_EQ(pcm.CursorY(), 3);
    EXPECT_TRUE(pcm.CursorVisible());
    EXPECT_EQ(pc::M().cursorStart, 6);
    const auto& con = pc::M().console;
    // The window set to (3, 3)-(78, 22) above must be back to the full screen.
    EXPECT_EQ(con.left, 1);
    EXPECT_EQ(con.top, 1);
    EXPECT_EQ(con.right, 80);
    EXPECT_EQ(con.bottom, 25);
    // 450 Hz for 450 ms, then 1000 Hz for 500 ms, and the speaker silent at the end.
    const std::vector<pc::SpeakerEvent> tones = {
        {0, 450}, {450'000'000, 0}, {450'000'000, 1000}, {950'000'000, 0}};
    // The sizes must agree before the loop indexes the log by the expected count.
    ASSERT_EQ(pcm.SpeakerLog().size(), tones.size());
    for (size_t k = 0; k < tones.size(); ++k) {
      EXPECT_EQ(pcm.SpeakerLog()[k].atNs, tones[k].atNs) << k;
      EXPECT_EQ(pcm.SpeakerLog()[k].hz, tones[k].hz) << k;
    }
    EXPECT_EQ(DosGetVector(0x1C), SavedTimerTick);
    EXPECT_EQ(DosGetVector(0x1C), pc::BiosTimerTickAddress());
  }
}

}  // namespace
