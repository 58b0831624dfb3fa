// The PC's power switch: sets up the emulated machine from the command line, then runs the
// calculator on it in the terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/pc/options.h"
#include "platform/terminal/terminal_host.h"

#if defined(__SANITIZE_ADDRESS__)
// The sound library's audio subsystem is never shut down (its shutdown can wait on a thread of
// its own for a tenth of a second), so what it allocated is still held at exit: not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }
// Nor a table of them on the terminal after the final screen.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

// Prints text on standard output and says whether all of it got there: a full disk or a closed
// output is an error, told on standard error, and not a success.
int PrintAndLeave(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "calculadora: error de escritura: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const pc::ParsedOptions parsed = pc::ParseOptions(args);
  switch (parsed.action) {
    case pc::OptionsAction::Help:
      return PrintAndLeave(pc::UsageText());
    case pc::OptionsAction::Version:
      return PrintAndLeave(pc::VersionText());
    case pc::OptionsAction::Error:
      std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), pc::UsageText().c_str());
      return 2;
    case pc::OptionsAction::Run:
      break;
  }
  return pc::RunInTerminal(parsed.options, &CalculatorProgram);
}
