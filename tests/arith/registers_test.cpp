/*
 * Checks the 16-bit sum, difference and square functions against hand-worked values and against
 * wider arithmetic reduced by Wrapped. The tables pin the overflow edges, and the sweeps then
 * compare the same functions over the range of int16_t.
 */
#include "arith/registers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The value a 16-bit accumulator holds for an exact result: modulo 65536, read as signed.
int16_t Wrapped(int64_t exact) {
  return static_cast<int16_t>(static_cast<uint16_t>(exact & 0xFFFF));
}

TEST(Registers, WrapAroundValues) {
  struct Case {
    int16_t i, j;
    int16_t sum, difference;
  };
  // A result past either end comes back 65536 away: 30000 + 30000 is 60000, which reads as -5536.
  const Case cases[] = {
      {32767, 1, -32768, 32766},   {-32768, -1, 32767, -32767}, {-32768, 1, -32767, 32767},
      {30000, 30000, -5536, 0},    {-32768, -32768, 0, 0},      {32767, -1, 32766, -32768},
      {0, -32768, -32768, -32768}, {-1, 32767, 32766, -32768},  {12, -5, 7, 17},
      {-32767, 32767, 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Suma(c.i, c.j), c.sum) << c.i << " + " << c.j;
    EXPECT_EQ(Resta(c.i, c.j), c.difference) << c.i << " - " << c.j;
  }
}

TEST(Registers, ProductoIsTheLowWordOfTheSquare) {
  struct Case {
    int16_t i;
    int16_t square;
  };
  // 182 * 182 = 33124 is the first square past 32767 and reads as 33124 - 65536 = -32412; 256 *
  // 256 is exactly 65536, so 0 is left.
  const Case cases[] = {{-5, 25},       {181, 32761}, {-181, 32761}, {182, -32412},
                        {-182, -32412}, {256, 0},     {0, 0},        {255, -511},
                        {-32768, 0},    {32767, 1},   {1000, 16960}};
  for (const Case& c : cases) {
    EXPECT_EQ(Producto(c.i), c.square) << c.i;
  }
  // The counter is wider than int16_t because a 16-bit one could not pass 32767 to end the loop.
  for (int32_t i = -32768; i <= 32767; ++i) {
    ASSERT_EQ(Producto(static_cast<int16_t>(i)), Wrapped(int64_t{i} * i)) << i;
  }
}

// Every i against a spread of j that reaches both ends of the range.
TEST(Registers, SumaAndRestaAgreeWithExactArithmeticModulo65536) {
  for (int32_t i = -32768; i <= 32767; ++i) {
    // 65535 is 255 * 257, so the steps from -32768 land exactly on 32767.
    for (int32_t j = -32768; j <= 32767; j += 257) {
      const auto a = static_cast<int16_t>(i);
      const auto b = static_cast<int16_t>(j);
      ASSERT_EQ(Suma(a, b), Wrapped(int64_t{i} + j)) << i << " + " << j;
      ASSERT_EQ(Resta(a, b), Wrapped(int64_t{i} - j)) << i << " - " << j;
    }
  }
}

}  // namespace
