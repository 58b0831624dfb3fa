// The "Operaciones Internas" window: the register-level steps of one add, subtract or square.
#pragma once

#include <cstdint>

// op is '+', '-' or 'X'. Enter leaves showTrace true, Esc turns it off.
void ShowInternalOps(char op, int16_t i, int16_t j, bool& showTrace);
