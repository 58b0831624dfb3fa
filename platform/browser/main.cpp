// The PC's power switch on the page: sets up the emulated machine from the settings in the
// page's address, then runs the calculator on it. The page calls calc_run once for each run.
#include <emscripten.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "platform/browser/browser_host.h"
#include "platform/pc/options.h"

namespace {

EM_JS(void, JsRefuse, (const char* text), { Module.page.refuse(UTF8ToString(text)); });

// One setting a line, each in the command line's form (--name or --name=value).
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

// The program's exit code, or 2 when a setting was refused (after a one-line message to the
// page). The page has no files and no console: the recording, the help and the version are
// settings it does not take.
extern "C" EMSCRIPTEN_KEEPALIVE int calc_run(const char* settings) {
  const std::vector<std::string> args = Lines(settings);
  const pc::ParsedOptions parsed = pc::ParseOptions(args);
  if (parsed.action == pc::OptionsAction::Error) {
    JsRefuse(parsed.error.c_str());
    return 2;
  }
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "--version" || arg.starts_with("--speaker-wav=") ||
        arg.starts_with("--record=")) {
      JsRefuse(("calculadora: opcion desconocida o mal formada: '" + arg + "'").c_str());
      return 2;
    }
  }
  return pc::RunInBrowser(parsed.options, &CalculatorProgram);
}
