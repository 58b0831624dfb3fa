// The real program in a real terminal: tmux, 80 x 25.
#include <gtest/gtest.h>

#include <string>

#include "tmux_harness.h"

namespace {

using pc::TmuxSession;

// Row r (from 1) of a capture.
std::string CapturedRow(const std::string& capture, int r) {
  size_t begin = 0;
  for (int k = 1; k < r && begin != std::string::npos; ++k) {
    begin = capture.find('\n', begin);
    begin = begin == std::string::npos ? begin : begin + 1;
  }
  if (begin == std::string::npos) {
    return "";
  }
  return capture.substr(begin, capture.find('\n', begin) - begin);
}

// Tracing is on at the start of every operation: its window takes Enter.
TEST(MenuInTerminal, RunsASumByKeysOpensOneByClickAndEndsWithTheReport) {
  if (!TmuxSession::Available()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TmuxSession tmux(CALC_PROGRAM " --mute");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Menu de Opciones")) << tmux.Capture();
  // Rows and columns as the menu places them: the title inside the outer frame, the entries
  // four cells into the menu box, the selection box with the cursor between its brackets.
  const std::string menu = tmux.Capture();
  EXPECT_EQ(
      CapturedRow(menu, 3).find(" ║ Calculadora Básica...Usando Ensamblador...Versión [3.0] "), 0u)
      << menu;
  EXPECT_EQ(CapturedRow(menu, 7).find(" ║              ║    [1] = Suma "), 0u) << menu;
  EXPECT_EQ(CapturedRow(menu, 15).find(" ║              ║    [Esc] = Salir "), 0u) << menu;
  EXPECT_EQ(CapturedRow(menu, 17).find(" ║              ║           [ ] "), 0u) << menu;
  EXPECT_EQ(CapturedRow(menu, 22).find(
                " ║ [F1]=Formula Suma  [F2]=Formula Resta  [F3]=Formula Producto [F4]=Acerca   ║"),
            0u)
      << menu;
  EXPECT_EQ(tmux.Tmux({"display-message", "-p", "#{cursor_x},#{cursor_y}"}), "29,16\n");

  // '1', two numbers, the trace window, the results, no repeat.
  tmux.SendText("1");
  ASSERT_TRUE(tmux.WaitForText("Inserta el primer numero:")) << tmux.Capture();
  tmux.SendText("12");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Inserta el segundo numero:")) << tmux.Capture();
  tmux.SendText("30");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Operaciones Internas")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText(" La suma de 12 mas 30 es: 42")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Deseas Repetir la operación?")) << tmux.Capture();
  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText("Menu de Opciones")) << tmux.Capture();

  // A left click on "[1]" (screen column 23, row 7): press, then release.
  tmux.SendBytes("\x1b[<0;23;7M\x1b[<0;23;7m");
  ASSERT_TRUE(tmux.WaitForText(" Suma de dos numeros")) << tmux.Capture();
  // Leave it: an empty line, S to leave the dialog, N not to repeat.
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Deseas Salir de este Módulo?")) << tmux.Capture();
  tmux.SendText("s");
  ASSERT_TRUE(tmux.WaitForText("Deseas Repetir la operación?")) << tmux.Capture();
  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText("Menu de Opciones")) << tmux.Capture();

  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitForText(" Email: ")) << tmux.Capture();
  EXPECT_EQ(tmux.WaitForExit(), 0);
  const std::string report = tmux.CaptureAll();
  EXPECT_NE(report.find(" Tiempo Transcurrido: "), std::string::npos) << report;
  EXPECT_NE(report.find(" Contacto: https://calculadora.example.org"), std::string::npos) << report;
  EXPECT_NE(report.find(" Email: autor@calculadora.example.org"), std::string::npos) << report;
  EXPECT_EQ(report.find("Menu de Opciones"), std::string::npos) << report;
}

// A press with no release after it opens the sum screen: the menu answers the press itself.
TEST(MenuInTerminal, APressAloneChooses) {
  if (!TmuxSession::Available()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TmuxSession tmux(CALC_PROGRAM " --mute");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Menu de Opciones")) << tmux.Capture();
  tmux.SendBytes("\x1b[<0;23;7M");
  ASSERT_TRUE(tmux.WaitForText(" Suma de dos numeros")) << tmux.Capture();
}

}  // namespace
