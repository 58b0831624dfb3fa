#include "arith/muldiv.h"

#include <string>

#include "arith/checked.h"
#include "arith/flags.h"
#include "platform/pc/console.h"
#include "platform/pc/debug_port.h"
#include "screen/cursor.h"
#include "screen/frame.h"
#include "screen/screen_copy.h"

namespace {

// A running total this large ends the product: it fits a word up to 32767 but is refused.
constexpr int16_t kProductLimit = 32000;

// 181 * 181 = 32761 is the largest square that fits the word Producto leaves.
constexpr int16_t kLargestExactSquareRoot = 181;

// The sign is read off the number's decimal text. The magnitude is kept in 32 bits so that
// -32768 counts its 32768 passes instead of wrapping back to itself.
bool IsNegative(int16_t value) {
  return IntegerToText(value).front() == '-';
}

int32_t Magnitude(int16_t value) {
  return IsNegative(value) ? -int32_t{value} : int32_t{value};
}

// The candidate and result windows of a division: shown for a second, no key read.
void ShowDivisionStep(const std::string& line) {
  ScreenBuffer* saved = nullptr;
  SaveScreen(saved);
  DrawFrame(15, 10, 42, 18, 14, 0, 0, false);
  HideCursor();
  WriteAt(18, 10, 14, 0, " Operaciones Internas ");
  WriteAt(25, 12, 14, 0, line);
  Delay(1000);
  RestoreScreen(saved);
}

}  // namespace

int16_t Multiply(int16_t a, int16_t b, bool& showTrace, bool& productOk) {
  if (a <= 100 && b == a) {
    // The square of -182 or less no longer fits the word: refuse it as the additions would,
    // instead of handing back a wrapped square as a product.
    if (a < -kLargestExactSquareRoot) {
      productOk = false;
      return 0;
    }
    return SquareOf(a, showTrace);
  }
  productOk = true;
  DebugPortBeginOperation(pc::TracedOperation::kMultiply, a, b);
  const bool negative = IsNegative(a) != IsNegative(b);
  const auto addend = static_cast<int16_t>(Magnitude(a));
  const int32_t passes = Magnitude(b);
  int16_t total = 0;
  for (int32_t k = 1; k <= passes; ++k) {
    DebugPortPass(k, passes);
    // Adding zero first shows the factor being loaded, then the running sum.
    const int16_t loaded = CheckedAdd(addend, 0, showTrace, SumOk);
    total = CheckedAdd(total, loaded, showTrace, SumOk);
    if (!SumOk) {
      total = kProductLimit;
    }
    if (total >= kProductLimit || total <= -kProductLimit) {
      productOk = false;
      DebugPortEndOperation();
      return 0;
    }
  }
  DebugPortEndOperation();
  return negative ? static_cast<int16_t>(-total) : total;
}

int16_t Divide(int16_t a, int16_t b, bool& divisionByZero, bool& productOk) {
  divisionByZero = false;
  if (a == b && b != 0) {
    return 1;
  }
  if (a == 0 && b != 0) {
    return 0;
  }
  DebugPortBeginOperation(pc::TracedOperation::kDivide, a, b);
  const bool negative = IsNegative(a) != IsNegative(b);
  const int32_t dividend = Magnitude(a);
  const int32_t divisor = Magnitude(b);
  const auto factor = static_cast<int16_t>(divisor);
  int16_t q = 0;
  while (true) {
    if (divisor == 0) {
      divisionByZero = true;
      DebugPortEndOperation();
      return 0;
    }
    DebugPortCandidate(q);
    if (ShowTrace) {
      ShowDivisionStep(IntegerToText(q) + " X " + IntegerToText(factor));
    }
    const int16_t product = Multiply(q, factor, ShowTrace, productOk);
    if (!productOk) {
      // Past the product limit: no whole quotient, or a dividend of 32000 or more.
      DebugPortEndOperation();
      return 0;
    }
    if (SumOk) {
      q = CheckedAdd(q, 1, ShowTrace, SumOk);
    }
    if (!SumOk) {
      DebugPortEndOperation();
      return 0;
    }
    if (product == dividend) {
      break;
    }
  }
  // q has already been stepped past the multiplier found.
  const std::string step = IntegerToText(q) + " - " + IntegerToText(1);
  ShowDivisionStep(negative ? "-(" + step + ")" : step);
  const int16_t quotient = CheckedSub(q, 1, ShowTrace, DifferenceOk);
  DebugPortEndOperation();
  return negative ? static_cast<int16_t>(-quotient) : quotient;
}
