// The dialog that reads the two numbers of an operation.
#pragma once

#include <cstdint>
#include <string>

// proceed ends true with both numbers in -32766..32766, false when the user left.
void ReadOperands(int32_t& first, int32_t& second, std::string title, bool& proceed);
