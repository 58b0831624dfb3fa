#include "menu/main_menu.h"

#include "platform/console.h"
#include "screen/cursor.h"

// A first menu: one line that says how to leave.
void MainMenu() {
  ClearWindow();
  MoveCursor(2, 2);
  Write("Calculadora Básica: pulse [Esc] para salir");
  for (;;) {
    if (KeyPressed() && ReadKey() == 27) {
      break;
    }
  }
  SetWindow(1, 1, 80, 25);
  RestoreStartupAttribute();
  ClearWindow();
}
