#include "screen/screen_copy.h"

#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "screen/cursor.h"
#include "screen/tone.h"
#include "sound/melody.h"

namespace {

constexpr int16_t kCopyBytes = sizeof(ScreenBuffer);
static_assert(kCopyBytes == 4000);
constexpr int kRows = 25;
constexpr int kBytesPerRow = 160;  // 80 cells of character and attribute

// The adapter is asked again for every byte, as the original copy loop did.
uint8_t& VideoByte(int index) {
  const uint16_t segment =
      Mem(kBiosDataSegment, kVideoModeOffset) == 7 ? kMonoTextSegment : kColorTextSegment;
  return Mem(segment, static_cast<uint16_t>(index));
}

// The toolkit's one fatal path: no memory for a screen copy ends the run, without the elapsed
// time and the credits of a normal end. The tune is silenced first: the about window resumes
// it before taking its copy, and its notes would otherwise replace these tones at every tick.
[[noreturn]] void StopForLackOfMemory() {
  StopMelody();
  SetWindow(1, 1, 80, 25);
  SoundTone(450, 450);
  RestoreStartupAttribute();
  ClearWindow();
  WriteLineEnd();
  Write("Error en asignación de memoria...");
  WriteLineEnd();
  SoundTone(1000, 500);
  SetCursorShape('P');
  RestoreTimerTick();
  EndProgram(0);
}

}  // namespace

bool HasFreeMemory(int16_t size) {
  return static_cast<int32_t>(size) <= TotalFreeMemory();
}

void SaveScreen(ScreenBuffer*& buffer) {
  if (!HasFreeMemory(kCopyBytes)) {
    StopForLackOfMemory();
  }
  // The free memory is counted in all its pieces together, so the block itself may still be
  // refused; that ends the run the same way.
  void* block = Allocate(kCopyBytes);
  if (block == nullptr) {
    StopForLackOfMemory();
  }
  buffer = static_cast<ScreenBuffer*>(block);
  for (int row = 1; row <= kRows; ++row) {
    for (int byte = 1; byte <= kBytesPerRow; ++byte) {
      const int index = (row - 1) * kBytesPerRow + (byte - 1);
      buffer->bytes[index] = VideoByte(index);
    }
  }
}

void RestoreScreen(ScreenBuffer* buffer) {
  for (int row = 1; row <= kRows; ++row) {
    for (int byte = 1; byte <= kBytesPerRow; ++byte) {
      const int index = (row - 1) * kBytesPerRow + (byte - 1);
      VideoByte(index) = buffer->bytes[index];
    }
  }
  Release(buffer, kCopyBytes);
}
