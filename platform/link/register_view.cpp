#include "platform/link/register_view.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "platform/pc/arithmetic_unit.h"
#include "platform/pc/cp437.h"

namespace pc {
namespace {

// Each half of the view: the tall shape stacks them with a blank row between, the wide one
// puts them side by side with a gap.
constexpr int kHalfRows = 12;
constexpr int kHalfColumns = kRegisterViewColumns;
constexpr int kWideGap = kRegisterViewWideColumns - 2 * kHalfColumns;

// The written sum's columns: a label, the carry out of bit 15, the 16 bits in groups of four,
// the value in decimal.
constexpr int kCarryOutColumn = 7;
constexpr int kBitsColumn = 9;
constexpr int kBitsWidth = 19;  // "0000 0000 0000 0000"
constexpr int kDecimalEnd = 36;

// Writes one half of the view into the grid, line by line from the half's corner; what would
// pass the half's right edge is cut off there. The text is written straight into the cells:
// the page's build takes in no formatter and no vector of strings for it.
class Pen {
 public:
  Pen(ViewGrid& grid, int top, int left) : grid_(grid), row_(top - 1), left_(left) {}

  // The next line (the first call: the half's first), from its left edge.
  Pen& Line() {
    ++row_;
    cells_ = grid_.cells[row_] + left_;
    length_ = &grid_.length[row_];
    column_ = 0;
    startLength_ = *length_;
    return *this;
  }
  // The line again from its left edge, blank: for a shorter text where a longer does not fit.
  Pen& Restart() {
    for (int column = 0; column < kHalfColumns; ++column) {
      cells_[column] = {};
    }
    *length_ = startLength_;
    column_ = 0;
    return *this;
  }
  // Whether what the line holds fits the half's width.
  bool Fits() const { return column_ <= kHalfColumns; }

  // The text, each '%' in it the next of the numbers (one for each) in decimal, each '\n' the start
  // of the next line. Characters with no byte in code page 437 become '?' (Utf8ToCp437).
  Pen& Write(ViewRole role, const char* utf8, std::initializer_list<int32_t> numbers) {
    return Write(role, utf8, numbers.begin());
  }
  Pen& Write(ViewRole role, const char* utf8, const int32_t* number = nullptr) {
    const std::string text = Utf8ToCp437(utf8);
    for (const char* at = text.c_str(); *at != '\0'; ++at) {
      const char c = *at;
      if (c == '%' && number != nullptr) {
        Number(role, *number++);
      } else if (c == '\n') {
        Line();
      } else {
        Put(role, c);
      }
    }
    return *this;
  }
  // In decimal, with a '-' when negative; with an end, blanks before it so that it ends there.
  Pen& Number(ViewRole role, int32_t value, int end = 0) {
    const std::string digits = std::to_string(value);
    To(end - static_cast<int>(digits.size()));
    for (const char* digit = digits.c_str(); *digit != '\0'; ++digit) {
      Put(role, *digit);
    }
    return *this;
  }
  // A word as the listings write it, without the "h": four hexadecimal digits.
  Pen& Hex(ViewRole role, uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) {
      Put(role, "0123456789ABCDEF"[(value >> shift) & 0xF]);
    }
    return *this;
  }
  // 16 bits in groups of four, bit 15 first.
  Pen& Bits(ViewRole role, uint16_t value) {
    for (int bit = 15; bit >= 0; --bit) {
      Put(role, (value >> bit) & 1 ? '1' : '0');
      if (bit % 4 == 0 && bit > 0) {
        Put(role, ' ');
      }
    }
    return *this;
  }
  // Blanks up to a cell from the half's left edge.
  Pen& To(int column, ViewRole role = ViewRole::kText) {
    while (column_ < column) {
      Put(role, ' ');
    }
    return *this;
  }

 private:
  void Put(ViewRole role, char c) {
    if (column_ < kHalfColumns) {
      cells_[column_] = {c, role};
      *length_ = left_ + column_ + 1;
    }
    ++column_;
  }

  ViewGrid& grid_;
  int row_;
  int left_;
  ViewCell* cells_ = nullptr;  // the line's, from the half's left edge
  int* length_ = nullptr;      // the line's
  int column_ = 0;
  int startLength_ = 0;
};

AccumulatorOperation OperationOf(RegisterCaller caller) {
  switch (caller) {
    case RegisterCaller::kCheckedSub:
      return AccumulatorOperation::kSub;
    case RegisterCaller::kSquareOf:
      return AccumulatorOperation::kMul;
    default:
      return AccumulatorOperation::kAdd;
  }
}

AccumulatorResult Execute(const RegisterCall& call) {
  const auto ax = static_cast<uint16_t>(call.i);
  const AccumulatorOperation op = OperationOf(call.caller);
  return ExecuteAccumulator(op, ax,
                            op == AccumulatorOperation::kMul ? ax : static_cast<uint16_t>(call.j));
}

// The instruction's name, by AccumulatorOperation.
constexpr const char* kMnemonic[] = {"Add", "Sub", "Mul"};

// "12 + 30", "4 - -7", "-5 X -5", as the trace window writes the operation.
Pen& Operation(Pen& pen, ViewRole role, const RegisterCall& call) {
  constexpr const char* kOperation[] = {"% + %", "% - %", "% X %"};
  const AccumulatorOperation op = OperationOf(call.caller);
  return pen.Write(role, kOperation[static_cast<int>(op)],
                   {call.i, op == AccumulatorOperation::kMul ? call.i : call.j});
}

// "suma 3 de 10": how many additions a multiplication has made of how many.
Pen& SumsSoFar(Pen& pen, const OperationStage& stage) {
  return pen.Write(ViewRole::kStage, "suma % de %", {stage.calls, 2 * stage.passes});
}

// Why the program refuses a call's result, in a few words.
const char* Refusal(const RegisterCall& call) {
  switch (call.caller) {
    case RegisterCaller::kCheckedAdd:
      return "fuera de -32767..32767: se rechaza";
    case RegisterCaller::kCheckedSub:
      return "fuera de -32768..32767: se rechaza";
    case RegisterCaller::kPairCheck:
      return "el par se rechaza: aviso de rango";
    default:
      return "";
  }
}

// Where the operation in progress stands: its name, and how far it has come.
void StageLines(const RegisterRecord& r, Pen& pen) {
  constexpr ViewRole kStage = ViewRole::kStage;
  const RegisterCall& call = r.current;
  const OperationStage& outer = r.stages[0];
  const OperationStage& inner = r.stages[1];
  const OperationStage* counted = nullptr;  // a multiplication told by its additions
  pen.Line();
  if (r.shown == 0) {
    constexpr const char* kWhat[] = {"",
                                     "Suma: ", "Resta: ", "Cuadrado: ", "Comprobación del par: "};
    Operation(pen.Write(kStage, kWhat[static_cast<int>(call.caller)]), kStage, call);
  } else if (outer.operation == TracedOperation::kMultiply) {
    pen.Write(kStage, "Producto % X %, por sumas", {outer.a, outer.b});
  } else if (outer.operation == TracedOperation::kDivide) {
    pen.Write(kStage, "División % / %", {outer.a, outer.b});
    if (outer.hasCandidate) {
      pen.Write(kStage, ", q = %", {outer.candidate});
    }
  }

  pen.Line();
  if (!call.accepted) {
    pen.Write(ViewRole::kWarning, Refusal(call));
  } else if (r.shown == 0) {
    if (call.caller == RegisterCaller::kPairCheck) {
      pen.Write(kStage, "el par se acepta");
    }
  } else if (outer.operation == TracedOperation::kMultiply) {
    if (outer.finished) {
      pen.Write(kStage, "terminado tras % sumas", {outer.calls});
    } else {
      SumsSoFar(pen, outer).Write(kStage, ", pasada % de %", {outer.pass, outer.passes});
      counted = &outer;
    }
  } else if (outer.operation == TracedOperation::kDivide) {
    if (r.shown == 2 && inner.operation == TracedOperation::kMultiply) {
      SumsSoFar(pen.Write(kStage, "% X %: ", {inner.a, inner.b}), inner);
      counted = &inner;
    } else {
      // What the search does with the candidate q, by the caller.
      constexpr const char* kStep[] = {"", "el candidato siguiente: q + 1", "el cociente: q - 1",
                                       "q X q, por el cuadrado", ""};
      pen.Write(kStage, kStep[static_cast<int>(call.caller)]);
    }
  }
  // Where the additions and where they stand do not fit together, the additions alone.
  if (counted != nullptr && !pen.Fits()) {
    SumsSoFar(pen.Restart(), *counted);
  }
}

// The first half: the call's three instructions and the flags after them.
void InstructionHalf(const RegisterRecord& r, const AccumulatorResult& a, Pen& pen) {
  constexpr ViewRole kText = ViewRole::kText;
  pen.Line().Write(ViewRole::kTitle, "Registros");
  const RegisterCall& call = r.current;
  if (call.caller == RegisterCaller::kNone) {
    pen.Line().Write(kText, "Aquí se verán AX y los indicadores\nde cada paso de una operación.");
    return;
  }
  StageLines(r, pen);
  pen.Line();
  const AccumulatorOperation op = OperationOf(call.caller);
  const bool mul = op == AccumulatorOperation::kMul;
  // By AccumulatorOperation: the call's three instructions, as the trace window gives them.
  constexpr const char* kInstructions[] = {"Mov AX,%\nAdd AX,%\nMov [BP-2],AX",
                                           "Mov AX,%\nSub AX,%\nMov [BP-2],AX",
                                           "Mov AX,%\nMul AX\nMov [BP-2],AX"};
  pen.Line().Write(ViewRole::kInstruction, kInstructions[static_cast<int>(op)], {call.i, call.j});

  pen.Line()
      .Write(kText, "Indicadores tras ")
      .Write(kText, kMnemonic[static_cast<int>(op)])
      .Write(kText, "; Mov no los toca");
  // SF and ZF mean nothing after Mul: "?".
  constexpr const char* kNames[] = {"CF ", "OF ", "SF ", "ZF "};
  const bool flags[] = {a.cf, a.of, a.sf, a.zf};
  pen.Line();
  for (int k = 0; k < 4; ++k) {
    const bool defined = k < 2 || a.statusDefined;
    const ViewRole role = defined && flags[k] ? ViewRole::kFlagSet : ViewRole::kFlagClear;
    pen.To(7 * k).Write(role, kNames[k]).Write(role, !defined ? "?" : flags[k] ? "1" : "0");
  }

  const auto note = [&pen](bool set, const char* text) {
    if (set) {
      pen.Line().Write(ViewRole::kFlagSet, text);
    }
  };
  if (mul) {
    note(a.cf, "CF = OF = 1: DX no es 0, AX no basta");
    note(true, "SF y ZF: sin definir tras Mul");
  } else {
    note(a.cf, op == AccumulatorOperation::kAdd ? "CF = 1: sale un 1 del bit 15"
                                                : "CF = 1: el bit 15 pide prestado");
    note(a.of, "OF = 1: no cabe en 16 bits con signo");
    note(a.sf, "SF = 1: el bit 15 es 1, negativo");
    note(a.zf, "ZF = 1: el resultado es cero");
  }
}

// A row of the written sum: a label, a mark in the carry-out column, a word and its value.
void SumRow(Pen& pen, const char* label, ViewRole labelRole, uint16_t word, ViewRole bitsRole,
            int32_t value, bool carryOut = false) {
  pen.Line().Write(labelRole, label).To(kCarryOutColumn);
  if (carryOut) {
    pen.Write(ViewRole::kDropped, "1");
  }
  pen.To(kBitsColumn).Bits(bitsRole, word);
  pen.Number(bitsRole, value, kDecimalEnd);
}

// The second half: the written sum (or the product), AX in every reading, the calls before.
void WordHalf(const RegisterRecord& r, const AccumulatorResult& a, Pen& pen) {
  constexpr ViewRole kText = ViewRole::kText;
  constexpr ViewRole kBits = ViewRole::kBits;
  constexpr ViewRole kCarry = ViewRole::kCarry;
  const RegisterCall& call = r.current;
  if (call.caller == RegisterCaller::kNone) {
    return;
  }
  const auto i = static_cast<uint16_t>(call.i);
  const auto j = static_cast<uint16_t>(call.j);
  const auto ruleLine = [&pen] {
    pen.Line().To(kBitsColumn);
    for (int k = 0; k < kBitsWidth; ++k) {
      pen.Write(kText, "─");  // a single line, as under a written sum
    }
  };
  const bool mul = OperationOf(call.caller) == AccumulatorOperation::kMul;
  const bool add = OperationOf(call.caller) == AccumulatorOperation::kAdd;
  if (mul) {
    SumRow(pen, "  AX", kText, i, kBits, i);
    SumRow(pen, "X AX", kText, i, kBits, i);
    ruleLine();
    SumRow(pen, "  DX", ViewRole::kDropped, a.dx, ViewRole::kDropped, a.dx);
    SumRow(pen, "  AX", kText, a.ax, kBits, a.ax);
  } else {
    // A carry out of column k is written above column k + 1, where it is added; a borrow of
    // column k above column k + 1, which lends it. Bit 15's goes in the column left of the word.
    // The row's blanks between its marks are the marks' own.
    pen.Line().Write(kText, add ? "lleva" : "presta").To(kCarryOutColumn);
    if ((a.carries & 0x8000) != 0) {
      pen.Write(kCarry, "1");
    }
    for (int bit = 14; bit >= 0; --bit) {
      if (((a.carries >> bit) & 1) != 0) {
        // Above bit k + 1 of the word: 4 cells a group and one between.
        const int fromLeft = 14 - bit;
        pen.To(kBitsColumn + fromLeft + fromLeft / 4, kCarry).Write(kCarry, "1");
      }
    }
    SumRow(pen, "  AX", kText, i, kBits, call.i);
    SumRow(pen, add ? "+" : "-", kText, j, kBits, call.j);
    ruleLine();
    SumRow(pen, "  AX", kText, a.ax, kBits, static_cast<int16_t>(a.ax), add && a.cf);
  }
  pen.Line()
      .Write(kText, "AX = ")
      .Hex(kBits, a.ax)
      .Write(kBits, "h")
      .Write(kText, "  sin signo ")
      .Number(kBits, a.ax);
  pen.Line().To(12).Write(kText, "con signo ").Number(kBits, static_cast<int16_t>(a.ax));
  if (mul) {
    constexpr ViewRole kDropped = ViewRole::kDropped;
    pen.Line()
        .Write(kDropped, "DX:AX = ")
        .Hex(kDropped, a.dx)
        .Write(kDropped, ":")
        .Hex(kDropped, a.ax)
        .Write(kDropped, "h, DX se pierde");
  } else {
    // Signed overflow is these two differing: OF = the carry into bit 15 ^ the carry out.
    pen.Line().Write(
        kCarry,
        add ? "acarreo del bit 14: %, del bit 15: %" : "préstamo al bit 14: %, al bit 15: %",
        {(a.carries >> 14) & 1, (a.carries >> 15) & 1});
  }
  if (r.historyCount > 0) {
    pen.Line().Write(kText, "Antes:");
    for (int k = 0; k < r.historyCount; ++k) {
      const RegisterCall& before = r.history[static_cast<size_t>(k)];
      const ViewRole role = before.accepted ? kText : ViewRole::kWarning;
      pen.Line().Write(role, before.caller == RegisterCaller::kPairCheck ? "  par: " : "  ");
      Operation(pen, role, before)
          .Write(role, before.accepted ? " = %" : " = %, rechazada",
                 {static_cast<int16_t>(Execute(before).ax)});
    }
  }
}

}  // namespace

int ViewRoleColor(ViewRole role) {
  constexpr uint8_t kColour[] = {
      7,   // kText
      14,  // kTitle
      11,  // kStage
      15,  // kInstruction
      15,  // kBits
      14,  // kCarry
      12,  // kDropped
      10,  // kFlagSet
      7,   // kFlagClear
      12,  // kWarning
  };
  return kColour[static_cast<int>(role)];
}

int ViewLineWidth(const ViewLine& line) {
  size_t width = 0;
  for (const ViewSpan& span : line) {
    width += span.text.size();
  }
  return static_cast<int>(width);
}

ViewGrid RegisterViewGrid(const RegisterRecord& record, ViewShape shape) {
  ViewGrid grid;
  const AccumulatorResult a = Execute(record.current);
  Pen first(grid, 0, 0);
  InstructionHalf(record, a, first);
  Pen second(grid, shape == ViewShape::kTall ? kHalfRows + 1 : 0,
             shape == ViewShape::kTall ? 0 : kHalfColumns + kWideGap);
  WordHalf(record, a, second);
  return grid;
}

std::vector<ViewLine> FormatRegisterView(const RegisterRecord& record, ViewShape shape) {
  const ViewGrid grid = RegisterViewGrid(record, shape);
  std::vector<ViewLine> lines(static_cast<size_t>(ViewRows(shape)));
  for (size_t row = 0; row < lines.size(); ++row) {
    for (int column = 0; column < grid.length[row]; ++column) {
      const ViewCell& cell = grid.cells[row][column];
      if (lines[row].empty() || lines[row].back().role != cell.role) {
        lines[row].push_back({cell.role, {}});
      }
      lines[row].back().text += cell.text;
    }
  }
  return lines;
}

std::string RegisterViewText(const std::vector<ViewLine>& lines) {
  std::string out;
  for (const ViewLine& line : lines) {
    std::string text;
    for (const ViewSpan& span : line) {
      text += span.text;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    out += Cp437ToUtf8Text(text);
    out += '\n';
  }
  return out;
}

AccumulatorResult ExecuteRegisterCall(const RegisterCall& call) {
  return Execute(call);
}

}  // namespace pc
