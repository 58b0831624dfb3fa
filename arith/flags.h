// The run-state flags the engine, the screens and the menu share.
#pragma once

extern bool SumOk;         // the last CheckedAdd stayed in range
extern bool DifferenceOk;  // the last CheckedSub passed its inverse check
extern bool ProductOk;     // the last product by repeated addition stayed below its limit
extern bool ShowTrace;     // the user still wants the trace windows
