// Additions and subtractions with their range checks, and the square.
#pragma once

#include <cstdint>

int16_t CheckedAdd(int16_t i, int16_t j, bool& showTrace, bool& ok);
int16_t CheckedSub(int16_t i, int16_t j, bool& showTrace, bool& ok);
int16_t SquareOf(int16_t i, bool& showTrace);
