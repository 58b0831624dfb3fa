// The PC's power switch: sets up the emulated machine from the command line, then runs the
// calculator on it in the terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/pc/options.h"
#include "platform/terminal/terminal_host.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const pc::ParsedOptions parsed = pc::ParseOptions(args);
  switch (parsed.action) {
    case pc::OptionsAction::Help:
      std::fputs(pc::UsageText().c_str(), stdout);
      return 0;
    case pc::OptionsAction::Version:
      std::fputs(pc::VersionText().c_str(), stdout);
      return 0;
    case pc::OptionsAction::Error:
      std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), pc::UsageText().c_str());
      return 2;
    case pc::OptionsAction::Run:
      break;
  }
  return pc::RunInTerminal(parsed.options, &CalculatorProgram);
}
