#include "arith/flags.h"

// False at load; the menu and the repeat prompt set all four before every operation.
bool SumOk = false;
bool DifferenceOk = false;
bool ProductOk = false;
bool ShowTrace = false;
