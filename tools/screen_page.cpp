// Runs the calculator on the headless machine to a given screen and writes its 80 x 25 text
// video memory as an HTML page, for the pictures in docs/ (docs/make-pictures.sh): one span per
// run of cells with the same attribute, in the colour adapter's sixteen colours, code page 437
// shown as Unicode. The blink bit shows as steady text, as a still of the screen would.
//
// Usage: calc_screen_page SCREEN [OUT.html]   (the page on standard output without OUT)
//   menu    the main menu
//   trace   a sum, 123 + 4, with the window of its internal operations
//   registers  a difference, 5 - 12, with its trace window and the registers view right of
//              the screen, as --registers shows it on a terminal of 120 columns
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "platform/headless/headless.h"
#include "platform/link/register_view.h"
#include "platform/pc/cp437.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// The sixteen text-mode colours as the colour adapter shows them.
constexpr const char* kPalette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// The registers view stands this far right of the screen (terminal_register_view.h).
constexpr int kRegisterViewGap = 2;

struct Scene {
  std::string_view name;
  std::string_view keys;  // typed from the start, "\r" Enter
  bool registers = false;
};

constexpr Scene kScenes[] = {
    {"menu", ""},
    {"trace", "1123\r4\r"},
    {"registers", "25\r12\r", true},
};

void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// The cell's size is the font's: DejaVu Sans Mono's advance is 0.602 em, and its box-drawing
// characters reach from its descent to its ascent, 1.164 em. At 24 px that is 27.94 px, so rows
// of a whole 28 px join the frames' vertical strokes without a seam (a row height with a
// fraction leaves a dim line of pixels between the rows).
void AppendSpan(std::string& out, int foreground, int background, std::string_view text) {
  out += "<span style=\"color:";
  out += kPalette[foreground];
  out += ";background:";
  out += kPalette[background];
  out += "\">";
  AppendEscaped(out, text);
  out += "</span>";
}

std::string Page(const pc::HeadlessMachine& pcm, bool registers) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Calculadora</title>\n"
      "<style>\n"
      "html, body { margin: 0; background: #000; }\n"
      "pre { margin: 0; font: 24px/28px 'DejaVu Sans Mono', monospace; }\n"
      "</style></head><body><pre>";
  for (int row = 1; row <= kRows; ++row) {
    int column = 1;
    while (column <= kColumns) {
      // Attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
      const uint8_t attr = pcm.AttrAt(column, row);
      std::string text;
      while (column <= kColumns && pcm.AttrAt(column, row) == attr) {
        text += pc::Cp437ToUtf8(pcm.CharAt(column, row));
        ++column;
      }
      AppendSpan(out, attr & 0x0F, (attr >> 4) & 0x07, text);
    }
    if (registers) {
      // The view's rows in the colours every host gives their roles, on black.
      static const std::vector<pc::ViewLine> view =
          pc::FormatRegisterView(pc::M().registers, pc::ViewShape::kTall);
      std::string line(kRegisterViewGap, ' ');
      AppendSpan(out, 7, 0, line);
      for (const pc::ViewSpan& span : view[static_cast<size_t>(row - 1)]) {
        AppendSpan(out, pc::ViewRoleColor(span.role), 0, pc::Cp437ToUtf8Text(span.text));
      }
    }
    out += '\n';
  }
  out += "</pre></body></html>\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Scene* scene = nullptr;
  if (argc == 2 || argc == 3) {
    for (const Scene& s : kScenes) {
      if (s.name == argv[1]) {
        scene = &s;
      }
    }
  }
  if (scene == nullptr) {
    std::fputs("usage: calc_screen_page menu|trace|registers [OUT.html]\n", stderr);
    return 2;
  }
  pc::HeadlessMachine pcm;
  pcm.Type(scene->keys);
  // The run stops where the program waits for a key the script does not hold: the screen wanted.
  const pc::HeadlessMachine::Result result = pcm.Run([] { CalculatorProgram(); });
  if (result.outcome != pc::HeadlessMachine::Outcome::WaitingForInput) {
    std::fprintf(stderr, "calc_screen_page: the program did not stop at the %s screen\n", argv[1]);
    return 1;
  }
  const std::string page = Page(pcm, scene->registers);
  if (argc == 2) {
    std::cout << page;
    return std::cout ? 0 : 1;
  }
  std::ofstream file(argv[2], std::ios::binary);
  file << page;
  if (!file.flush()) {
    std::fprintf(stderr, "calc_screen_page: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
