/*
 * Runs 16-bit additions, subtractions and squarings through ExecuteAccumulator and compares
 * registers, flags and per-column carries with values known beforehand. The first two tests take
 * those from tables and also call Suma, Resta and Producto, which must agree with AX. The last
 * test works out the expected carries bit by bit instead.
 */
#include "platform/pc/arithmetic_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "arith/registers.h"

namespace {

using pc::AccumulatorOperation;
using pc::AccumulatorResult;
using pc::ExecuteAccumulator;

constexpr auto kAdd = AccumulatorOperation::kAdd;
constexpr auto kSub = AccumulatorOperation::kSub;
constexpr auto kMul = AccumulatorOperation::kMul;

// Reinterprets the signed operands as 16-bit patterns, so -5 goes in as 0xFFFB. For kMul the
// second operand is AX itself and j is ignored.
AccumulatorResult Execute(AccumulatorOperation op, int16_t i, int16_t j) {
  const auto ax = static_cast<uint16_t>(i);
  return ExecuteAccumulator(op, ax, op == kMul ? ax : static_cast<uint16_t>(j));
}

// The processor's rules, for the calls the lessons turn on; AX must also be the value of the
// routine the program calls, so that the registers view shows what the program computed.
TEST(ArithmeticUnit, FlagsFollowTheProcessorsRules) {
  struct Case {
    const char* what;
    AccumulatorOperation op;
    int16_t i, j;
    uint16_t dx, ax;
    bool cf, of, sf, zf, af, pf;
    // Bit n is the carry or borrow out of column n. In 12 + 30 columns 2, 3 and 4 carry, giving
    // 0x001C. The flags agree with it: CF is bit 15, AF is bit 3, and OF is set when bits 14 and
    // 15 differ.
    uint16_t carries;
  };
  const Case cases[] = {
      {"Suma(32767, 1)", kAdd, 32767, 1, 0, 0x8000, false, true, true, false, true, true, 0x7FFF},
      {"Suma(-1, 1)", kAdd, -1, 1, 0, 0x0000, true, false, false, true, true, true, 0xFFFF},
      {"Suma(-32768, -1)", kAdd, -32768, -1, 0, 0x7FFF, true, true, false, false, false, true,
       0x8000},
      {"Suma(12, 30)", kAdd, 12, 30, 0, 0x002A, false, false, false, false, true, false, 0x001C},
      {"Resta(-32768, 1)", kSub, -32768, 1, 0, 0x7FFF, false, true, false, false, true, true,
       0x7FFF},
      {"Resta(0, 1)", kSub, 0, 1, 0, 0xFFFF, true, false, true, false, true, true, 0xFFFF},
      {"Resta(5, 5)", kSub, 5, 5, 0, 0x0000, false, false, false, true, false, true, 0x0000},
      {"Resta(4, -7)", kSub, 4, -7, 0, 0x000B, true, false, false, false, true, false, 0xFFFB},
  };
  for (const Case& c : cases) {
    const AccumulatorResult r = Execute(c.op, c.i, c.j);
    EXPECT_EQ(r.ax, c.ax) << c.what;
    EXPECT_EQ(r.dx, c.dx) << c.what;
    EXPECT_EQ(r.cf, c.cf) << c.what;
    EXPECT_EQ(r.of, c.of) << c.what;
    EXPECT_EQ(r.sf, c.sf) << c.what;
    EXPECT_EQ(r.zf, c.zf) << c.what;
    EXPECT_EQ(r.af, c.af) << c.what;
    EXPECT_EQ(r.pf, c.pf) << c.what;
    EXPECT_TRUE(r.statusDefined) << c.what;
    EXPECT_EQ(r.carries, c.carries) << c.what;
    // Any operation but kAdd is taken as a subtraction here, so a kMul row would be compared with
    // Resta.
    const int16_t routine = c.op == kAdd ? Suma(c.i, c.j) : Resta(c.i, c.j);
    EXPECT_EQ(static_cast<uint16_t>(routine), r.ax) << c.what;
  }
}

// MUL AX: the unsigned product in DX:AX, CF = OF = (DX != 0), the other four undefined.
TEST(ArithmeticUnit, MulAxFillsDxAx) {
  struct Case {
    int16_t i;
    uint16_t dx, ax;
    // One expectation serves both flags. 182 squared is 33124, which fits AX and leaves them clear
    // even though it reads as -32412 when signed; 256 squared is 65536, so DX becomes 1 and both
    // are set.
    bool cfOf;
    int16_t axSigned;
  };
  const Case cases[] = {
      {182, 0x0000, 0x8164, false, -32412}, {256, 0x0001, 0x0000, true, 0},
      {-5, 0xFFF6, 0x0019, true, 25},       {181, 0x0000, 0x7FF9, false, 32761},
      {0, 0x0000, 0x0000, false, 0},
  };
  for (const Case& c : cases) {
    const AccumulatorResult r = Execute(kMul, c.i, c.i);
    EXPECT_EQ(r.dx, c.dx) << "Producto(" << c.i << ")";
    EXPECT_EQ(r.ax, c.ax) << "Producto(" << c.i << ")";
    EXPECT_EQ(r.cf, c.cfOf) << "Producto(" << c.i << ")";
    EXPECT_EQ(r.of, c.cfOf) << "Producto(" << c.i << ")";
    EXPECT_FALSE(r.statusDefined) << "Producto(" << c.i << ")";
    EXPECT_EQ(r.carries, 0) << "Producto(" << c.i << ")";
    EXPECT_EQ(static_cast<int16_t>(r.ax), c.axSigned);
    EXPECT_EQ(Producto(c.i), c.axSigned);
  }
}

// Every column's carry, checked against the sum worked out column by column as by hand.
TEST(ArithmeticUnit, CarriesAreThoseOfTheWrittenSum) {
  for (const auto& [a, b] : {std::pair<uint16_t, uint16_t>{0x1234, 0xEDCC},
                             {0x00FF, 0x0001},
                             {0xAAAA, 0x5556},
                             {0x8000, 0x8000},
                             {0x0F0F, 0x1111}}) {
    for (const AccumulatorOperation op : {kAdd, kSub}) {
      uint16_t expected = 0;
      int carry = 0;
      for (int bit = 0; bit < 16; ++bit) {
        const int x = (a >> bit) & 1;
        const int y = (b >> bit) & 1;
        const int column = op == kAdd ? x + y + carry : x - y - carry;
        // An addition column reaches at most 3, so its high bit is the carry; a subtraction column
        // borrows when it falls below zero.
        carry = op == kAdd ? column >> 1 : column < 0;
        expected |= static_cast<uint16_t>(carry << bit);
      }
      EXPECT_EQ(ExecuteAccumulator(op, a, b).carries, expected)
          << (op == kAdd ? "add " : "sub ") << a << ", " << b;
    }
  }
}

}  // namespace
