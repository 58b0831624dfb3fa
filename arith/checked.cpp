#include "arith/checked.h"

#include <cstdint>

#include "arith/registers.h"
#include "arith/trace.h"
#include "platform/pc/debug_port.h"

int16_t CheckedAdd(int16_t i, int16_t j, bool& showTrace, bool& ok) {
  const int16_t sum = Suma(i, j);
  ok = true;
  // The exact sum needs 17 bits. -32768 fits a word but is refused, so that every accepted sum
  // has a magnitude that fits too.
  const int32_t exact = int32_t{i} + int32_t{j};
  if (exact >= 32768 || exact <= -32768) {
    ok = false;
  }
  // Before the window, so that the registers view shows the step the window shows.
  DebugPortCall(pc::RegisterCaller::kCheckedAdd, i, j, ok);
  if (ok && showTrace) {
    ShowInternalOps('+', i, j, showTrace);
  }
  return sum;
}

int16_t CheckedSub(int16_t i, int16_t j, bool& showTrace, bool& ok) {
  const int16_t difference = Resta(i, j);
  ok = true;
  // The inverse operation, exact: the wrapped difference added back to j gives i only when the
  // exact difference fits a word.
  if (int32_t{difference} + int32_t{j} != int32_t{i}) {
    ok = false;
  }
  DebugPortCall(pc::RegisterCaller::kCheckedSub, i, j, ok);
  if (ok && showTrace) {
    ShowInternalOps('-', i, j, showTrace);
  }
  return difference;
}

int16_t SquareOf(int16_t i, bool& showTrace) {
  const int16_t square = Producto(i);
  DebugPortCall(pc::RegisterCaller::kSquareOf, i, i, true);
  if (showTrace) {
    ShowInternalOps('X', i, i, showTrace);
  }
  return square;
}
