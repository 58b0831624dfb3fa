// The PC's power switch on the page: sets up the emulated machine from the settings in the
// page's address, then runs the calculator on it. The page calls calc_run once for each run.
#include <emscripten.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "platform/browser/browser_host.h"
#include "platform/pc/key_script.h"
#include "platform/pc/options.h"

namespace {

EM_JS(void, JsRefuse, (const char* text), { Module.page.refuse(UTF8ToString(text)); });

// The settings (Module.page.settings) as UTF-8: their size, then the bytes. The page has cut
// each to its option's limit, so that they are never much more than the longest it takes.
EM_JS(int, JsSettingsSize, (), {
  Module.page.settingsBytes = new TextEncoder().encode(Module.page.settings);
  return Module.page.settingsBytes.length;
});
EM_JS(void, JsSettings, (char* out), {
  HEAPU8.set(Module.page.settingsBytes, out);
  Module.page.settingsBytes = null;
});

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// One setting a line, each in the command line's form (--name or --name=value), a line break,
// a NUL or a percent sign in them percent-encoded, so that whatever a name or value holds
// reaches the option parser as it is and is refused there.
std::vector<std::string> Settings(std::string_view text) {
  std::vector<std::string> args;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    std::string arg;
    for (size_t i = 0; i < line.size(); ++i) {
      const int high = line[i] == '%' && i + 2 < line.size() ? HexDigit(line[i + 1]) : -1;
      const int low = high >= 0 ? HexDigit(line[i + 2]) : -1;
      if (low >= 0) {
        arg += static_cast<char>(high * 16 + low);
        i += 2;
      } else {
        arg += line[i];
      }
    }
    args.push_back(std::move(arg));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return args;
}

}  // namespace

// 2 when a setting was refused (after a one-line message to the page); otherwise the run ends
// with the program's exit code thrown to the page (RunInBrowser). The page has no files and no
// console: the recording, the help and the version are settings it does not take.
extern "C" EMSCRIPTEN_KEEPALIVE int calc_run() {
  std::string settings(static_cast<size_t>(JsSettingsSize()), '\0');
  JsSettings(settings.data());
  const std::vector<std::string> args = Settings(settings);
  std::string().swap(settings);
  pc::ParsedOptions parsed = pc::ParseOptions(args);
  if (parsed.action == pc::OptionsAction::Error) {
    JsRefuse(parsed.error.c_str());
    return 2;
  }
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "--version" || arg.starts_with("--speaker-wav=") ||
        arg.starts_with("--record=")) {
      JsRefuse(
          ("calculadora: opcion desconocida o mal formada: " + pc::QuotedArgument(arg)).c_str());
      return 2;
    }
  }
  parsed.options.keepTyped = true;
  pc::RunInBrowser(parsed.options, &CalculatorProgram);
}

// Every key and click typed in this run so far, by the user or a key script, as a script: what
// the page's "Compartir" puts in the address it shares; null when the session has grown past
// what is kept of it. The page calls it while the program waits (it neither waits nor touches
// the machine) and reads the text before the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* calc_typed() {
  static std::string typed;
  if (pc::TypedScriptTooLong()) {
    return nullptr;
  }
  typed = pc::TypedScript();
  return typed.c_str();
}
