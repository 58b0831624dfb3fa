#include "platform/browser/browser_register_view.h"

#include <emscripten.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/link/register_view.h"
#include "platform/pc/cp437.h"
#include "platform/pc/machine.h"

namespace pc {
namespace {

// A span for each run of cells of one role but plain text, which has the view's own colour. A
// flag that is 1 and a refusal are also marked ("m"): bold, and the system's highlight where it
// sets the colours. The monochrome adapter has bright and normal only: there they are
// underlined too.
std::string RegisterViewHtml(const ViewGrid& grid, ViewShape shape, bool mono) {
  std::string out;
  for (size_t row = 0; row < static_cast<size_t>(ViewRows(shape)); ++row) {
    out += "<div>";
    const ViewCell* const end = grid.cells[row] + grid.length[row];
    for (const ViewCell* run = grid.cells[row]; run != end;) {
      const ViewRole role = run->role;
      const bool marked = role == ViewRole::kFlagSet || role == ViewRole::kWarning;
      int colour = ViewRoleColor(role);  // the class f0-f15 of the screen's colours
      if (mono) {
        colour = colour > 7 ? 15 : 7;
      }
      const bool classed = colour != 7 || marked;
      if (classed) {
        out += "<span class=\"f";
        out += std::to_string(colour);
        out += marked ? (mono ? " m u\">" : " m\">") : "\">";
      }
      for (; run != end && run->role == role; ++run) {
        const char c = run->text;
        out += c == '<' ? "&lt;" : c == '&' ? "&amp;" : Cp437ToUtf8(static_cast<uint8_t>(c));
      }
      if (classed) {
        out += "</span>";
      }
    }
    out += "</div>";
  }
  return out;
}

}  // namespace

std::string RegisterStepWords(const RegisterCall& call) {
  const AccumulatorResult a = ExecuteRegisterCall(call);
  const int ax = static_cast<int16_t>(a.ax);
  std::string words = ax < 0 ? "AX = \u2212" : "AX = ";
  words += std::to_string(ax < 0 ? -ax : ax);
  if (call.caller == RegisterCaller::kSquareOf) {
    words += "; DX = ";
    words += std::to_string(a.dx);
    words += ", se pierde";
  }
  const size_t told = words.size();
  const bool set[] = {a.cf, a.of, a.statusDefined && a.sf, a.statusDefined && a.zf};
  const char* const flags[] = {"; CF = 1", "; OF = 1", "; SF = 1", "; ZF = 1"};
  for (int k = 0; k < 4; ++k) {
    if (set[k]) {
      words += flags[k];
    }
  }
  if (words.size() == told) {
    words += "; indicadores a 0";
  }
  if (!call.accepted) {
    words += "; se rechaza";
  }
  return words;
}

}  // namespace pc

extern "C" EMSCRIPTEN_KEEPALIVE const char* calc_registers_view(int wide) {
  static std::string html;
  static uint64_t drawn = 0;
  static int drawnShape = -1;
  const pc::RegisterRecord& record = pc::M().registers;
  if (drawnShape == wide && drawn == record.changes) {
    return "";
  }
  drawn = record.changes;
  drawnShape = wide;
  const pc::ViewShape shape = wide != 0 ? pc::ViewShape::kWide : pc::ViewShape::kTall;
  html = pc::RegisterViewHtml(pc::RegisterViewGrid(record, shape), shape, pc::M().options.mono);
  return html.c_str();
}
