#include "platform/pc/arithmetic_unit.h"

#include <bit>

namespace pc {

AccumulatorResult ExecuteAccumulator(AccumulatorOperation operation, uint16_t ax, uint16_t source) {
  AccumulatorResult r;
  if (operation == AccumulatorOperation::kMul) {
    const uint32_t product = uint32_t{ax} * uint32_t{source};
    r.ax = static_cast<uint16_t>(product & 0xFFFF);
    r.dx = static_cast<uint16_t>(product >> 16);
    r.cf = r.dx != 0;
    r.of = r.cf;
    r.statusDefined = false;
    return r;
  }
  // In 32 bits the word's carry or borrow lands in bit 16. Each result bit is the two operand
  // bits and the carry (or borrow) into its column, added without carry: so a ^ b ^ result
  // holds in bit k the carry into column k, which is the carry out of column k - 1.
  const uint32_t a = ax;
  const uint32_t b = source;
  const uint32_t wide = operation == AccumulatorOperation::kAdd ? a + b : a - b;
  r.ax = static_cast<uint16_t>(wide & 0xFFFF);
  r.carries = static_cast<uint16_t>(((a ^ b ^ wide) >> 1) & 0xFFFF);
  r.cf = (r.carries & 0x8000) != 0;
  // Signed overflow: the carry into the sign bit differs from the carry out of it.
  r.of = ((r.carries >> 15) ^ (r.carries >> 14)) & 1;
  r.sf = (r.ax & 0x8000) != 0;
  r.zf = r.ax == 0;
  r.af = (r.carries & 0x0008) != 0;  // out of the low nibble, for the decimal adjustments
  r.pf = std::popcount(static_cast<unsigned>(r.ax & 0xFF)) % 2 == 0;  // low byte only
  return r;
}

}  // namespace pc
