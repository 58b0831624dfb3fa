#include "platform/link/register_view.h"

#include <algorithm>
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

using Half = std::vector<ViewLine>;

class LineBuilder {
 public:
  LineBuilder& Add(ViewRole role, std::string_view utf8) {
    const std::string text = Utf8ToCp437(utf8);
    if (!line_.empty() && line_.back().role == role) {
      line_.back().text += text;
    } else if (!text.empty()) {
      line_.push_back({role, text});
    }
    return *this;
  }
  // Blanks up to a cell from the left edge.
  LineBuilder& To(int column) {
    const int width = ViewLineWidth(line_);
    if (column > width) {
      Add(ViewRole::kText, std::string(static_cast<size_t>(column - width), ' '));
    }
    return *this;
  }
  ViewLine Take() { return std::move(line_); }

 private:
  ViewLine line_;
};

std::string Decimal(int32_t value) {
  return std::to_string(value);
}

// A word as the listings write it: four hexadecimal digits and "h".
// (Digit by digit: snprintf would bring the C library's whole formatter into the page.)
std::string Hex(uint16_t value) {
  std::string text = "0000h";
  for (int digit = 3; digit >= 0; --digit, value >>= 4) {
    text[static_cast<size_t>(digit)] = "0123456789ABCDEF"[value & 0xF];
  }
  return text;
}

// 16 bits in groups of four, bit 15 first; each position is 4 cells plus one between groups.
std::string Bits(uint16_t value) {
  std::string out;
  for (int bit = 15; bit >= 0; --bit) {
    out += (value >> bit) & 1 ? '1' : '0';
    if (bit % 4 == 0 && bit > 0) {
      out += ' ';
    }
  }
  return out;
}

// The cell of bit k in Bits(), from its first cell.
int BitCell(int bit) {
  const int fromLeft = 15 - bit;
  return fromLeft + fromLeft / 4;
}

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

std::string Instruction(const RegisterCall& call) {
  switch (OperationOf(call.caller)) {
    case AccumulatorOperation::kAdd:
      return "Add AX," + Decimal(call.j);
    case AccumulatorOperation::kSub:
      return "Sub AX," + Decimal(call.j);
    case AccumulatorOperation::kMul:
      return "Mul AX";
  }
  return "";
}

// "12 + 30", "4 - -7", "-5 X -5", as the trace window writes the operation.
std::string Operation(const RegisterCall& call) {
  switch (OperationOf(call.caller)) {
    case AccumulatorOperation::kAdd:
      return Decimal(call.i) + " + " + Decimal(call.j);
    case AccumulatorOperation::kSub:
      return Decimal(call.i) + " - " + Decimal(call.j);
    case AccumulatorOperation::kMul:
      return Decimal(call.i) + " X " + Decimal(call.i);
  }
  return "";
}

// Why the program refuses a call's result, in a few words.
std::string Refusal(const RegisterCall& call) {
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

// The first of the texts that fits the half's width.
std::string Fitting(std::initializer_list<std::string> texts) {
  for (const std::string& text : texts) {
    if (static_cast<int>(Utf8ToCp437(text).size()) <= kHalfColumns) {
      return text;
    }
  }
  return Utf8ToCp437(*std::rbegin(texts)).substr(0, kHalfColumns);
}

// Where the operation in progress stands: its name, and how far it has come.
void StageLines(const RegisterRecord& r, Half& half) {
  const RegisterCall& call = r.current;
  std::string what;
  std::string where;
  if (r.shown == 0) {
    switch (call.caller) {
      case RegisterCaller::kCheckedAdd:
        what = "Suma: " + Operation(call);
        break;
      case RegisterCaller::kCheckedSub:
        what = "Resta: " + Operation(call);
        break;
      case RegisterCaller::kSquareOf:
        what = "Cuadrado: " + Operation(call);
        break;
      case RegisterCaller::kPairCheck:
        what = "Comprobación del par: " + Operation(call);
        where = call.accepted ? "el par se acepta" : "";
        break;
      case RegisterCaller::kNone:
        break;
    }
  } else {
    const OperationStage& outer = r.stages[0];
    if (outer.operation == TracedOperation::kMultiply) {
      what = "Producto " + Decimal(outer.a) + " X " + Decimal(outer.b) + ", por sumas";
      if (outer.finished) {
        where = "terminado tras " + Decimal(outer.calls) + " sumas";
      } else {
        where = Fitting({"suma " + Decimal(outer.calls) + " de " + Decimal(2 * outer.passes) +
                             ", pasada " + Decimal(outer.pass) + " de " + Decimal(outer.passes),
                         "suma " + Decimal(outer.calls) + " de " + Decimal(2 * outer.passes)});
      }
    } else if (outer.operation == TracedOperation::kDivide) {
      what = "División " + Decimal(outer.a) + " / " + Decimal(outer.b);
      if (outer.hasCandidate) {
        what += ", q = " + Decimal(outer.candidate);
      }
      const OperationStage& inner = r.stages[1];
      if (r.shown == 2 && inner.operation == TracedOperation::kMultiply) {
        where = Fitting({Decimal(inner.a) + " X " + Decimal(inner.b) + ": suma " +
                             Decimal(inner.calls) + " de " + Decimal(2 * inner.passes),
                         "suma " + Decimal(inner.calls) + " de " + Decimal(2 * inner.passes)});
      } else if (call.caller == RegisterCaller::kSquareOf) {
        where = "q X q, por el cuadrado";
      } else if (call.caller == RegisterCaller::kCheckedAdd) {
        where = "el candidato siguiente: q + 1";
      } else if (call.caller == RegisterCaller::kCheckedSub) {
        where = "el cociente: q - 1";
      }
    }
  }
  if (!call.accepted) {
    where = Refusal(call);
  }
  half.push_back(LineBuilder().Add(ViewRole::kStage, Fitting({what})).Take());
  half.push_back(LineBuilder()
                     .Add(call.accepted ? ViewRole::kStage : ViewRole::kWarning, Fitting({where}))
                     .Take());
}

// The first half: the call's three instructions and the flags after them.
Half InstructionHalf(const RegisterRecord& r) {
  Half half;
  half.push_back(LineBuilder().Add(ViewRole::kTitle, "Registros").Take());
  const RegisterCall& call = r.current;
  if (call.caller == RegisterCaller::kNone) {
    half.push_back(LineBuilder().Add(ViewRole::kText, "Aquí se verán AX y los indicadores").Take());
    half.push_back(LineBuilder().Add(ViewRole::kText, "de cada paso de una operación.").Take());
    return half;
  }
  StageLines(r, half);
  half.emplace_back();
  half.push_back(LineBuilder().Add(ViewRole::kInstruction, "Mov AX," + Decimal(call.i)).Take());
  half.push_back(LineBuilder().Add(ViewRole::kInstruction, Instruction(call)).Take());
  half.push_back(LineBuilder().Add(ViewRole::kInstruction, "Mov [BP-2],AX").Take());

  const AccumulatorResult a = Execute(call);
  const bool mul = OperationOf(call.caller) == AccumulatorOperation::kMul;
  half.push_back(LineBuilder()
                     .Add(ViewRole::kText, std::string("Indicadores tras ") +
                                               (mul ? "Mul" : Instruction(call).substr(0, 3)) +
                                               "; Mov no los toca")
                     .Take());
  ViewLine row;
  const struct {
    const char* name;
    bool set;
    bool defined;
  } shown[] = {{"CF", a.cf, true},
               {"OF", a.of, true},
               {"SF", a.sf, a.statusDefined},
               {"ZF", a.zf, a.statusDefined}};
  for (const auto& f : shown) {
    if (!row.empty()) {
      row.push_back({ViewRole::kText, "   "});
    }
    row.push_back({f.defined && f.set ? ViewRole::kFlagSet : ViewRole::kFlagClear,
                   std::string(f.name) + " " + (f.defined ? (f.set ? "1" : "0") : "?")});
  }
  half.push_back(row);

  std::vector<std::string> notes;
  if (mul) {
    if (a.cf) {
      notes.push_back("CF = OF = 1: DX no es 0, AX no basta");
    }
    notes.push_back("SF y ZF: sin definir tras Mul");
  } else {
    if (a.cf) {
      notes.push_back(OperationOf(call.caller) == AccumulatorOperation::kAdd
                          ? "CF = 1: sale un 1 del bit 15"
                          : "CF = 1: el bit 15 pide prestado");
    }
    if (a.of) {
      notes.push_back("OF = 1: no cabe en 16 bits con signo");
    }
    if (a.sf) {
      notes.push_back("SF = 1: el bit 15 es 1, negativo");
    }
    if (a.zf) {
      notes.push_back("ZF = 1: el resultado es cero");
    }
  }
  for (const std::string& note : notes) {
    half.push_back(LineBuilder().Add(ViewRole::kFlagSet, note).Take());
  }
  return half;
}

// A row of the written sum: a label, a mark in the carry-out column, a word and its value.
ViewLine SumRow(std::string_view label, ViewRole labelRole, uint16_t word, ViewRole bitsRole,
                const std::string& decimal, char carryOut = ' ') {
  LineBuilder line;
  line.Add(labelRole, label).To(kCarryOutColumn);
  if (carryOut != ' ') {
    line.Add(ViewRole::kDropped, std::string(1, carryOut));
  }
  line.To(kBitsColumn).Add(bitsRole, Bits(word));
  line.To(kDecimalEnd - static_cast<int>(decimal.size())).Add(bitsRole, decimal);
  return line.Take();
}

std::string History(const RegisterCall& call) {
  const auto result = static_cast<int16_t>(Execute(call).ax);
  std::string text = (call.caller == RegisterCaller::kPairCheck ? "par: " : "") + Operation(call) +
                     " = " + Decimal(result);
  if (!call.accepted) {
    text += ", rechazada";
  }
  return text;
}

// The second half: the written sum (or the product), AX in every reading, the calls before.
Half WordHalf(const RegisterRecord& r) {
  Half half;
  const RegisterCall& call = r.current;
  if (call.caller == RegisterCaller::kNone) {
    return half;
  }
  const AccumulatorResult a = Execute(call);
  const auto i = static_cast<uint16_t>(call.i);
  const auto j = static_cast<uint16_t>(call.j);
  const std::string rule(kBitsWidth, '\xC4');  // a single line, as under a written sum
  const auto ruleLine = [&rule] {
    LineBuilder line;
    line.To(kBitsColumn);
    // Already code page 437: added as one span without conversion.
    ViewLine l = line.Take();
    l.push_back({ViewRole::kText, rule});
    return l;
  };
  if (OperationOf(call.caller) == AccumulatorOperation::kMul) {
    half.push_back(SumRow("  AX", ViewRole::kText, i, ViewRole::kBits, Decimal(i)));
    half.push_back(SumRow("X AX", ViewRole::kText, i, ViewRole::kBits, Decimal(i)));
    half.push_back(ruleLine());
    half.push_back(SumRow("  DX", ViewRole::kDropped, a.dx, ViewRole::kDropped, Decimal(a.dx)));
    half.push_back(SumRow("  AX", ViewRole::kText, a.ax, ViewRole::kBits, Decimal(a.ax)));
  } else {
    const bool add = OperationOf(call.caller) == AccumulatorOperation::kAdd;
    // A carry out of column k is written above column k + 1, where it is added; a borrow of
    // column k above column k + 1, which lends it. Bit 15's goes in the column left of the word.
    LineBuilder carries;
    carries.Add(ViewRole::kText, add ? "lleva" : "presta");
    std::string marks(static_cast<size_t>(kBitsColumn + kBitsWidth - kCarryOutColumn), ' ');
    if ((a.carries & 0x8000) != 0) {
      marks[0] = '1';
    }
    for (int bit = 0; bit < 15; ++bit) {
      if (((a.carries >> bit) & 1) != 0) {
        marks[static_cast<size_t>(kBitsColumn - kCarryOutColumn + BitCell(bit + 1))] = '1';
      }
    }
    marks.erase(marks.find_last_not_of(' ') + 1);
    carries.To(kCarryOutColumn).Add(ViewRole::kCarry, marks);
    half.push_back(carries.Take());
    half.push_back(SumRow("  AX", ViewRole::kText, i, ViewRole::kBits, Decimal(call.i)));
    half.push_back(SumRow(add ? "+" : "-", ViewRole::kText, j, ViewRole::kBits, Decimal(call.j)));
    half.push_back(ruleLine());
    half.push_back(SumRow("  AX", ViewRole::kText, a.ax, ViewRole::kBits,
                          Decimal(static_cast<int16_t>(a.ax)), add && a.cf ? '1' : ' '));
  }
  half.push_back(LineBuilder()
                     .Add(ViewRole::kText, "AX = ")
                     .Add(ViewRole::kBits, Hex(a.ax))
                     .Add(ViewRole::kText, "  sin signo ")
                     .Add(ViewRole::kBits, Decimal(a.ax))
                     .Take());
  half.push_back(LineBuilder()
                     .To(12)
                     .Add(ViewRole::kText, "con signo ")
                     .Add(ViewRole::kBits, Decimal(static_cast<int16_t>(a.ax)))
                     .Take());
  if (OperationOf(call.caller) == AccumulatorOperation::kMul) {
    half.push_back(LineBuilder()
                       .Add(ViewRole::kDropped, "DX:AX = " + Hex(a.dx).substr(0, 4) + ":" +
                                                    Hex(a.ax) + ", DX se pierde")
                       .Take());
  } else {
    // Signed overflow is these two differing: OF = the carry into bit 15 ^ the carry out.
    const bool add = OperationOf(call.caller) == AccumulatorOperation::kAdd;
    const std::string into = (a.carries >> 14) & 1 ? "1" : "0";
    const std::string out = (a.carries >> 15) & 1 ? "1" : "0";
    half.push_back(
        LineBuilder()
            .Add(ViewRole::kCarry, add ? "acarreo del bit 14: " + into + ", del bit 15: " + out
                                       : "préstamo al bit 14: " + into + ", al bit 15: " + out)
            .Take());
  }
  if (r.historyCount > 0) {
    half.push_back(LineBuilder().Add(ViewRole::kText, "Antes:").Take());
    for (int k = 0; k < r.historyCount; ++k) {
      const RegisterCall& before = r.history[static_cast<size_t>(k)];
      half.push_back(LineBuilder()
                         .Add(before.accepted ? ViewRole::kText : ViewRole::kWarning,
                              Fitting({"  " + History(before)}))
                         .Take());
    }
  }
  return half;
}

void Pad(Half& half) {
  half.resize(kHalfRows);
}

}  // namespace

int ViewRoleColor(ViewRole role) {
  switch (role) {
    case ViewRole::kTitle:
    case ViewRole::kCarry:
      return 14;
    case ViewRole::kStage:
      return 11;
    case ViewRole::kInstruction:
    case ViewRole::kBits:
      return 15;
    case ViewRole::kFlagSet:
      return 10;
    case ViewRole::kDropped:
    case ViewRole::kWarning:
      return 12;
    default:
      return 7;
  }
}

int ViewLineWidth(const ViewLine& line) {
  size_t width = 0;
  for (const ViewSpan& span : line) {
    width += span.text.size();
  }
  return static_cast<int>(width);
}

std::vector<ViewLine> FormatRegisterView(const RegisterRecord& record, ViewShape shape) {
  Half first = InstructionHalf(record);
  Half second = WordHalf(record);
  Pad(first);
  Pad(second);
  std::vector<ViewLine> lines;
  if (shape == ViewShape::kTall) {
    lines = first;
    lines.emplace_back();
    lines.insert(lines.end(), second.begin(), second.end());
    return lines;
  }
  for (int row = 0; row < kHalfRows; ++row) {
    ViewLine line = first[static_cast<size_t>(row)];
    if (!second[static_cast<size_t>(row)].empty()) {
      const int width = ViewLineWidth(line);
      line.push_back({ViewRole::kText,
                      std::string(static_cast<size_t>(kHalfColumns + kWideGap - width), ' ')});
      for (const ViewSpan& span : second[static_cast<size_t>(row)]) {
        line.push_back(span);
      }
    }
    lines.push_back(std::move(line));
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
