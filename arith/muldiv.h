// Multiplication by repeated addition and division by searching the multiplier.
#pragma once

#include <cstdint>

int16_t Multiply(int16_t a, int16_t b, bool& showTrace, bool& productOk);
int16_t Divide(int16_t a, int16_t b, bool& divisionByZero, bool& productOk);
