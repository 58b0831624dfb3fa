#include "platform/pc/bios.h"

#include "platform/pc/machine.h"

uint8_t& Mem(uint16_t segment, uint16_t offset) {
  auto& m = pc::M();
  if (segment == kBiosDataSegment && offset < m.biosData.size()) {
    return m.biosData[offset];
  }
  if (segment == kMonoTextSegment && offset < m.monoVideo.size()) {
    return m.monoVideo[offset];
  }
  if (segment == kColorTextSegment && offset < m.colorVideo.size()) {
    return m.colorVideo[offset];
  }
  m.scratch = 0;
  return m.scratch;
}

void BiosSetVideoMode(uint8_t mode) {
  pc::Service();
  auto& m = pc::M();
  m.biosData[kVideoModeOffset] = mode;
  uint8_t* page = pc::ActiveTextPage();
  for (int i = 0; i < 4000; i += 2) {
    page[i] = ' ';
    page[i + 1] = 0x07;
  }
  m.cursorColumn = 0;
  m.cursorRow = 0;
  // The BIOS gives the cursor its normal shape for the adapter: the last two scan lines.
  if (mode == 7) {
    m.cursorStart = 12;
    m.cursorEnd = 13;
  } else {
    m.cursorStart = 6;
    m.cursorEnd = 7;
  }
}

void BiosSetCursorType(uint8_t startLine, uint8_t endLine) {
  pc::Service();
  pc::M().cursorStart = startLine;
  pc::M().cursorEnd = endLine;
}

namespace pc {

uint8_t* ActiveTextPage() {
  auto& m = M();
  return m.biosData[kVideoModeOffset] == 7 ? m.monoVideo.data() : m.colorVideo.data();
}

// Bit 5 of the start line switches the cursor off.
bool CursorHidden() {
  return (M().cursorStart & 0x20) != 0;
}

}  // namespace pc
