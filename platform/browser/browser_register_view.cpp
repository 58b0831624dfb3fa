#include "platform/browser/browser_register_view.h"

#include <emscripten.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/link/register_view.h"
#include "platform/pc/cp437.h"
#include "platform/pc/machine.h"

namespace pc {
namespace {

// A span for each role but plain text, which has the view's own colour. A flag that is 1 and a
// refusal are also marked ("m"): bold, and the system's highlight where it sets the colours.
// The monochrome adapter has bright and normal only: there they are underlined too.
std::string RegisterViewHtml(const std::vector<ViewLine>& lines, bool mono) {
  std::string out;
  for (const ViewLine& line : lines) {
    out += "<div>";
    for (const ViewSpan& span : line) {
      const bool marked = span.role == ViewRole::kFlagSet || span.role == ViewRole::kWarning;
      int colour = ViewRoleColor(span.role);  // the class f0-f15 of the screen's colours
      if (mono) {
        colour = colour > 7 ? 15 : 7;
      }
      const bool classed = colour != 7 || marked;
      if (classed) {
        out += "<span class=\"f" + std::to_string(colour) + (marked ? " m" : "") +
               (marked && mono ? " u" : "") + "\">";
      }
      for (const char c : Cp437ToUtf8Text(span.text)) {
        out += c == '<' ? "&lt;" : c == '&' ? "&amp;" : std::string(1, c);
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
  std::string words = "AX = " + (ax < 0 ? "\u2212" + std::to_string(-ax) : std::to_string(ax));
  if (call.caller == RegisterCaller::kSquareOf) {
    words += "; DX = " + std::to_string(a.dx) + ", se pierde";
  }
  bool any = false;
  for (const auto& [name, set] :
       {std::pair{"CF", a.cf}, std::pair{"OF", a.of}, std::pair{"SF", a.statusDefined && a.sf},
        std::pair{"ZF", a.statusDefined && a.zf}}) {
    if (set) {
      words += std::string("; ") + name + " = 1";
      any = true;
    }
  }
  if (!any) {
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
  html = pc::RegisterViewHtml(
      pc::FormatRegisterView(record, wide != 0 ? pc::ViewShape::kWide : pc::ViewShape::kTall),
      pc::M().options.mono);
  return html.c_str();
}
