// The accumulator's arithmetic unit: what ADD AX,src, SUB AX,src and MUL src do to AX, DX and
// the flags on the 8086 and every x86 since.
//
// Flags register bits: CF 0, PF 2, AF 4, ZF 6, SF 7, OF 11. ADD and SUB set all six from the
// result. MUL (unsigned, 16 x 16 bits into DX:AX) sets CF and OF to whether DX is not 0 and
// leaves SF, ZF, AF and PF undefined: what a given processor puts there is no rule, so none is
// given here.
#pragma once

#include <cstdint>

namespace pc {

enum class AccumulatorOperation : uint8_t { kAdd, kSub, kMul };

struct AccumulatorResult {
  uint16_t ax = 0;
  uint16_t dx = 0;  // MUL: the product's high word; ADD and SUB leave DX alone (0 here)
  bool cf = false;
  bool of = false;
  bool sf = false;
  bool zf = false;
  bool af = false;
  bool pf = false;
  bool statusDefined = true;  // false after MUL: SF, ZF, AF and PF are undefined
  // ADD: bit k is the carry out of column k into column k + 1 (bit 15: out of the word, CF).
  // SUB: bit k is the borrow column k takes from column k + 1. MUL: 0.
  uint16_t carries = 0;
  bool operator==(const AccumulatorResult&) const = default;
};

// A pure function of its arguments. For MUL, source is the multiplier (AX itself for MUL AX).
AccumulatorResult ExecuteAccumulator(AccumulatorOperation operation, uint16_t ax, uint16_t source);

}  // namespace pc
