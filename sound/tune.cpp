#include "sound/melody.h"

// Placeholder until the built-in tune is written.
const uint8_t TuneTable[] = {4, 44, 4, 49, 4, 55, 0};
const int TuneTableSize = sizeof TuneTable;
