// The three register-level routines: a 16-bit accumulator that wraps around and never traps.
#pragma once

#include <cstdint>

// Mov AX,i / Add AX,j / Mov [BP-2],AX
int16_t Suma(int16_t i, int16_t j);
// Mov AX,i / Sub AX,j / Mov [BP-2],AX
int16_t Resta(int16_t i, int16_t j);
// Mov AX,i / Mul AX / Mov [BP-2],AX: the low word of the unsigned 32-bit product.
int16_t Producto(int16_t i);
