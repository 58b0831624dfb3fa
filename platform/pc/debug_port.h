// The emulator's debugging port: as a program writes to a port that a PC emulator offers for
// the purpose, the calculator tells the machine what each register-level call of the operation
// in progress did, and where that operation stands. The machine keeps a small record of it
// (Machine::registers) for the hosts' registers view; nothing else reads it.
//
// A write costs a few stores into the record: no allocation, no wake-up, no screen, no timer
// tick (a port write is not a service call), so Multiply's 65,000 calls with tracing off cost
// next to nothing. The record's size is fixed.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

// Who made a register-level call, which says the routine too: CheckedAdd and the operand
// dialog's check of the pair call Suma (Add AX), CheckedSub calls Resta (Sub AX), SquareOf
// calls Producto (Mul AX).
enum class RegisterCaller : uint8_t { kNone, kCheckedAdd, kCheckedSub, kSquareOf, kPairCheck };

// An operation made of many calls.
enum class TracedOperation : uint8_t { kNone, kMultiply, kDivide };

struct RegisterCall {
  RegisterCaller caller = RegisterCaller::kNone;
  int16_t i = 0;
  int16_t j = 0;         // SquareOf: i again
  bool accepted = true;  // CheckedAdd and CheckedSub: ok; the pair check: the pair passed
  bool operator==(const RegisterCall&) const = default;
};

struct OperationStage {
  TracedOperation operation = TracedOperation::kNone;
  int16_t a = 0;
  int16_t b = 0;
  int32_t pass = 0;    // Multiply: the pass under way, from 1
  int32_t passes = 0;  // Multiply: how many there are to make
  int32_t calls = 0;   // register-level calls made since it began, nested ones included
  bool hasCandidate = false;
  int16_t candidate = 0;  // Divide: the multiplier being tried
  bool finished = false;
  bool operator==(const OperationStage&) const = default;
};

inline constexpr int kRegisterHistory = 3;
inline constexpr int kOperationDepth = 2;  // Divide, and the Multiply inside it

struct RegisterRecord {
  // Moves with every write: a host redraws its view when this is not what it drew last.
  uint64_t changes = 0;
  RegisterCall current;  // caller kNone: no call yet
  // The calls before the current one, most recent first.
  std::array<RegisterCall, kRegisterHistory> history{};
  int historyCount = 0;
  // The operations under way, outermost first; depth of them open. An operation that ended is
  // kept, finished, until the next one begins, so that its last call is still explained.
  std::array<OperationStage, kOperationDepth> stages{};
  int depth = 0;
  int shown = 0;  // how many of stages describe the current call
};

}  // namespace pc

// The writes. An operation begins (a and b its operands), reports its passes or candidates,
// and ends; every register-level call is reported by its caller after the routine ran.
void DebugPortBeginOperation(pc::TracedOperation operation, int16_t a, int16_t b);
void DebugPortPass(int32_t pass, int32_t passes);
void DebugPortCandidate(int16_t candidate);
void DebugPortEndOperation();
void DebugPortCall(pc::RegisterCaller caller, int16_t i, int16_t j, bool accepted);
