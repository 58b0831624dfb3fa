/*
 * Treats the stages as a small stack: a begin opens one, passes and candidates update the
 * innermost open one, and an end closes it but leaves its contents readable. Each reported call
 * becomes the current one, moves its predecessor into the history and counts in every open stage.
 * With nothing open, pass, candidate and end writes change nothing.
 */
#include "platform/pc/debug_port.h"

#include <algorithm>

#include "platform/pc/machine.h"

using pc::M;
using pc::OperationStage;
using pc::RegisterRecord;

void DebugPortBeginOperation(pc::TracedOperation operation, int16_t a, int16_t b) {
  RegisterRecord& r = M().registers;
  ++r.changes;
  if (r.depth == 0) {
    // Only an outermost begin clears what earlier operations left; a nested one must keep its
    // parent's stage.
    r.stages = {};
  }
  // Deeper than the program nests: the innermost slot is reused.
  const int slot = std::min(r.depth, pc::kOperationDepth - 1);
  OperationStage& stage = r.stages[static_cast<size_t>(slot)];
  stage = OperationStage{};
  stage.operation = operation;
  stage.a = a;
  stage.b = b;
  r.depth = slot + 1;
  r.shown = r.depth;
}

void DebugPortPass(int32_t pass, int32_t passes) {
  RegisterRecord& r = M().registers;
  if (r.depth == 0) {
    return;
  }
  ++r.changes;
  OperationStage& stage = r.stages[static_cast<size_t>(r.depth - 1)];
  stage.pass = pass;
  stage.passes = passes;
}

void DebugPortCandidate(int16_t candidate) {
  RegisterRecord& r = M().registers;
  if (r.depth == 0) {
    return;
  }
  ++r.changes;
  OperationStage& stage = r.stages[static_cast<size_t>(r.depth - 1)];
  stage.hasCandidate = true;
  stage.candidate = candidate;
  r.shown = r.depth;  // a nested Multiply that ended is no longer where the division stands
}

void DebugPortEndOperation() {
  RegisterRecord& r = M().registers;
  if (r.depth == 0) {
    return;
  }
  ++r.changes;
  r.stages[static_cast<size_t>(r.depth - 1)].finished = true;
  // shown is left alone: when a Multiply ends inside a Divide, depth drops to 1 while shown stays
  // 2.
  --r.depth;
}

void DebugPortCall(pc::RegisterCaller caller, int16_t i, int16_t j, bool accepted) {
  RegisterRecord& r = M().registers;
  ++r.changes;
  if (r.current.caller != pc::RegisterCaller::kNone) {
    // Copied from the back because the ranges overlap; the oldest entry drops out.
    std::copy_backward(r.history.begin(), r.history.end() - 1, r.history.end());
    r.history[0] = r.current;
    r.historyCount = std::min(r.historyCount + 1, pc::kRegisterHistory);
  }
  r.current = {caller, i, j, accepted};
  if (r.depth == 0) {
    // A call of no operation of many: what ended before no longer explains it.
    r.stages = {};
    r.shown = 0;
    return;
  }
  r.shown = r.depth;
  for (int k = 0; k < r.depth; ++k) {
    ++r.stages[static_cast<size_t>(k)].calls;
  }
}
