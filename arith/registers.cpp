#include "arith/registers.h"

// Stateless: the timer tick calls Suma and Resta between any two steps of the main line.

int16_t Suma(int16_t i, int16_t j) {
  const auto ax = static_cast<uint16_t>(static_cast<uint16_t>(i) + static_cast<uint16_t>(j));
  return static_cast<int16_t>(ax);
}

int16_t Resta(int16_t i, int16_t j) {
  const auto ax = static_cast<uint16_t>(static_cast<uint16_t>(i) - static_cast<uint16_t>(j));
  return static_cast<int16_t>(ax);
}

int16_t Producto(int16_t i) {
  const uint32_t dxax = static_cast<uint32_t>(static_cast<uint16_t>(i)) * static_cast<uint16_t>(i);
  return static_cast<int16_t>(static_cast<uint16_t>(dxax & 0xFFFF));
}
