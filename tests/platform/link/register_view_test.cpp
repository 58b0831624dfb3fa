#include "platform/link/register_view.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "arith/flags.h"
#include "arith/registers.h"
#include "ops/screens.h"
#include "platform/headless/headless.h"
#include "platform/pc/console.h"

namespace {

using pc::FormatRegisterView;
using pc::HeadlessMachine;
using pc::RegisterViewText;
using pc::ViewLine;
using pc::ViewShape;

// An operation screen run from the menu's window with every flag true, until it waits for a
// key the script does not hold (a trace window, a pop-up); then the view of the machine's
// record. Every line must keep to the shape's width.
std::vector<ViewLine> ViewWhileWaiting(void (*screen)(bool&), const std::string& keys,
                                       ViewShape shape = ViewShape::kTall) {
  HeadlessMachine pcm;
  ShowTrace = true;
  SumOk = true;
  DifferenceOk = true;
  ProductOk = true;
  pcm.Type(keys);
  const auto r = pcm.Run([screen] {
    SetWindow(3, 3, 78, 22);
    RestoreStartupAttribute();
    screen(ShowTrace);
  });
  EXPECT_EQ(r.outcome, HeadlessMachine::Outcome::WaitingForInput);
  std::vector<ViewLine> lines = FormatRegisterView(pc::M().registers, shape);
  EXPECT_EQ(static_cast<int>(lines.size()), pc::ViewRows(shape));
  for (const ViewLine& line : lines) {
    EXPECT_LE(pc::ViewLineWidth(line), pc::ViewColumns(shape));
  }
  return lines;
}

std::string TallText(void (*screen)(bool&), const std::string& keys) {
  return RegisterViewText(ViewWhileWaiting(screen, keys));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(RegisterView, ASumWithItsTrace) {
  // The dialog's check of the pair came first: it is the call before.
  EXPECT_EQ(TallText(SumScreen, "12\r30\r"), R"(Registros
Suma: 12 + 30


Mov AX,12
Add AX,30
Mov [BP-2],AX
Indicadores tras Add; Mov no los toca
CF 0   OF 0   SF 0   ZF 0




lleva                11 1
  AX     0000 0000 0000 1100      12
+        0000 0000 0001 1110      30
         ───────────────────
  AX     0000 0000 0010 1010      42
AX = 002Ah  sin signo 42
            con signo 42
acarreo del bit 14: 0, del bit 15: 0
Antes:
  par: 12 + 30 = 42


)");
}

// The wide shape holds the same lines, the second half beside the first.
TEST(RegisterView, TheWideShapePutsTheHalvesSideBySide) {
  const std::vector<std::string> tall = Lines(TallText(SumScreen, "12\r30\r"));
  const std::vector<std::string> wide =
      Lines(RegisterViewText(ViewWhileWaiting(SumScreen, "12\r30\r", ViewShape::kWide)));
  ASSERT_EQ(wide.size(), 12u);
  for (size_t row = 0; row < wide.size(); ++row) {
    std::string expected = tall[row];
    if (!tall[13 + row].empty()) {
      expected += std::string(42 - expected.size(), ' ') + tall[13 + row];
    }
    EXPECT_EQ(wide[row], expected) << "row " << row;
  }
}

TEST(RegisterView, TwelveTimesFiveStepByStep) {
  struct Step {
    const char* load;
    const char* add;
    const char* stands;
  };
  const Step steps[] = {
      {"Mov AX,12", "Add AX,0", "suma 1 de 10, pasada 1 de 5"},
      {"Mov AX,0", "Add AX,12", "suma 2 de 10, pasada 1 de 5"},
      {"Mov AX,12", "Add AX,0", "suma 3 de 10, pasada 2 de 5"},
      {"Mov AX,12", "Add AX,12", "suma 4 de 10, pasada 2 de 5"},
      {"Mov AX,12", "Add AX,0", "suma 5 de 10, pasada 3 de 5"},
      {"Mov AX,24", "Add AX,12", "suma 6 de 10, pasada 3 de 5"},
      {"Mov AX,12", "Add AX,0", "suma 7 de 10, pasada 4 de 5"},
      {"Mov AX,36", "Add AX,12", "suma 8 de 10, pasada 4 de 5"},
      {"Mov AX,12", "Add AX,0", "suma 9 de 10, pasada 5 de 5"},
      {"Mov AX,48", "Add AX,12", "suma 10 de 10, pasada 5 de 5"},
  };
  std::string keys = "12\r5\r";
  for (const Step& step : steps) {
    const std::vector<std::string> view = Lines(TallText(ProductScreen, keys));
    EXPECT_EQ(view[1], "Producto 12 X 5, por sumas");
    EXPECT_EQ(view[2], step.stands);
    EXPECT_EQ(view[4], step.load);
    EXPECT_EQ(view[5], step.add);
    keys += '\r';
  }
  // The last: the result, and the three additions before it.
  EXPECT_EQ(TallText(ProductScreen, "12\r5\r\r\r\r\r\r\r\r\r\r"), R"(Registros
Producto 12 X 5, por sumas
suma 10 de 10, pasada 5 de 5

Mov AX,48
Add AX,12
Mov [BP-2],AX
Indicadores tras Add; Mov no los toca
CF 0   OF 0   SF 0   ZF 0




lleva
  AX     0000 0000 0011 0000      48
+        0000 0000 0000 1100      12
         ───────────────────
  AX     0000 0000 0011 1100      60
AX = 003Ch  sin signo 60
            con signo 60
acarreo del bit 14: 0, del bit 15: 0
Antes:
  12 + 0 = 12
  36 + 12 = 48
  12 + 0 = 12
)");
}

// 32766 + 2 wraps to 8000h as 32767 + 1 does: the pair is refused, the range pop-up waits.
TEST(RegisterView, TheRangePopUpOfAPairPastTheTop) {
  EXPECT_EQ(TallText(SumScreen, "32766\r2\r"), R"(Registros
Comprobación del par: 32766 + 2
el par se rechaza: aviso de rango

Mov AX,32766
Add AX,2
Mov [BP-2],AX
Indicadores tras Add; Mov no los toca
CF 0   OF 1   SF 1   ZF 0
OF = 1: no cabe en 16 bits con signo
SF = 1: el bit 15 es 1, negativo


lleva    1111 1111 1111 11
  AX     0111 1111 1111 1110   32766
+        0000 0000 0000 0010       2
         ───────────────────
  AX     1000 0000 0000 0000  -32768
AX = 8000h  sin signo 32768
            con signo -32768
acarreo del bit 14: 1, del bit 15: 0




)");
}

// -5 and -5 in the product screen go through the square, one Mul AX: DX holds what AX drops.
TEST(RegisterView, ASquareByTheShortcut) {
  EXPECT_EQ(TallText(ProductScreen, "-5\r-5\r"), R"(Registros
Cuadrado: -5 X -5


Mov AX,-5
Mul AX
Mov [BP-2],AX
Indicadores tras Mul; Mov no los toca
CF 1   OF 1   SF ?   ZF ?
CF = OF = 1: DX no es 0, AX no basta
SF y ZF: sin definir tras Mul


  AX     1111 1111 1111 1011   65531
X AX     1111 1111 1111 1011   65531
         ───────────────────
  DX     1111 1111 1111 0110   65526
  AX     0000 0000 0001 1001      25
AX = 0019h  sin signo 25
            con signo 25
DX:AX = FFF6:0019h, DX se pierde
Antes:
  par: -5 + -5 = -10


)");
}

// A division tells the candidate and the product inside it.
TEST(RegisterView, ADivisionTellsItsCandidate) {
  const std::vector<std::string> view = Lines(TallText(QuotientScreen, "10\r2\r\r\r\r\r\r\r\r"));
  EXPECT_EQ(view[1], "División 10 / 2, q = 1");
  EXPECT_EQ(view[2], "1 X 2: suma 3 de 4");
}

// A difference that borrows past bit 15: CF is the borrow, the row of borrows reaches it.
TEST(RegisterView, ADifferenceBorrows) {
  const std::vector<std::string> view = Lines(TallText(DifferenceScreen, "5\r12\r"));
  EXPECT_EQ(view[8], "CF 1   OF 0   SF 1   ZF 0");
  EXPECT_EQ(view[9], "CF = 1: el bit 15 pide prestado");
  EXPECT_EQ(view[13], "presta 1 1111 1111 1111");
  EXPECT_EQ(view[17], "  AX     1111 1111 1111 1001      -7");
  EXPECT_EQ(view[20], "préstamo al bit 14: 1, al bit 15: 1");
}

// The routines themselves report nothing: the melody player calls them from the timer tick.
TEST(RegisterView, TheRoutinesAloneLeaveTheRecordAlone) {
  HeadlessMachine pcm;
  Suma(1, 2);
  Resta(3, 4);
  Producto(5);
  EXPECT_EQ(pc::M().registers.changes, 0u);
  EXPECT_EQ(RegisterViewText(FormatRegisterView(pc::M().registers, ViewShape::kTall)).substr(0, 10),
            "Registros\n");
}

}  // namespace
