// The ncurses program of the start-up bench: a screen of 80 x 25 like the calculator's menu (a
// blue background, a double frame, a title and a few lines of options, in colour) drawn with
// ncurses, then a wait for a key in getch, as a program built on the library starts.
#define _XOPEN_SOURCE_EXTENDED
#include <curses.h>
#include <locale.h>

int main(void) {
  setlocale(LC_ALL, "");
  initscr();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  start_color();
  init_pair(1, COLOR_WHITE, COLOR_BLUE);
  init_pair(2, COLOR_YELLOW, COLOR_BLUE);
  init_pair(3, COLOR_BLACK, COLOR_WHITE);
  bkgd(COLOR_PAIR(1));
  erase();
  attron(COLOR_PAIR(2) | A_BOLD);
  border_set(WACS_D_VLINE, WACS_D_VLINE, WACS_D_HLINE, WACS_D_HLINE, WACS_D_ULCORNER,
             WACS_D_URCORNER, WACS_D_LLCORNER, WACS_D_LRCORNER);
  attroff(COLOR_PAIR(2) | A_BOLD);
  mvaddstr(1, 2, "Calculadora");
  static const char* const kLines[] = {
      "Menu de Opciones",       "[1] Sumar",   "[2] Restar",  "[3] Multiplicar", "[4] Dividir",
      "[F1] [F2] [F3] Rutinas", "[F4] Acerca", "[Esc] Salir",
  };
  for (int i = 0; i < (int)(sizeof kLines / sizeof kLines[0]); ++i) {
    mvaddstr(5 + 2 * i, 24, kLines[i]);
  }
  attron(COLOR_PAIR(3));
  mvaddstr(23, 2, " Elija una opcion ");
  attroff(COLOR_PAIR(3));
  refresh();
  getch();
  endwin();
  return 0;
}
