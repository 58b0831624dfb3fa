// The PC's power switch: sets up the emulated machine from the command line, then runs the
// calculator on it in the terminal.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/pc/options.h"
#include "platform/terminal/refusal_hint.h"
#include "platform/terminal/terminal_charset.h"
#include "platform/terminal/terminal_host.h"
#include "platform/terminal/terminal_session.h"

#if defined(__SANITIZE_ADDRESS__)
// The sound library's audio subsystem is never shut down (its shutdown can wait on a thread of
// its own for a tenth of a second), so what it allocated is still held at exit: not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libSDL2\n";
}
// Nor a table of them on the terminal after the final screen.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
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

termios gHeldModes{};

// A signal during the wait gives the terminal its modes back before the process ends.
void EndHold(int sig) {
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &gHeldModes);
  signal(sig, SIG_DFL);
  raise(sig);
}

// For a window that closes when the program ends (a menu entry's terminal): the last screen
// stays until a key is pressed, any key, Ctrl-C too.
void HoldUntilKey() {
  if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &gHeldModes) != 0) {
    return;
  }
  std::fputs("Pulse una tecla para cerrar la ventana", stdout);
  std::fflush(stdout);
  for (const int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    signal(sig, EndHold);
  }
  termios raw = gHeldModes;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
    char key = 0;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &gHeldModes);
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // System errors in the user's language, where the C library has it; nothing else of the
  // locale but its character set (LocaleCharset) is taken.
  std::setlocale(LC_MESSAGES, "");
  const bool utf8 = pc::LocaleCharset() == pc::Charset::kUtf8;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const pc::ParsedOptions parsed = pc::ParseOptions(args, utf8);
  switch (parsed.action) {
    case pc::OptionsAction::Help:
      return PrintAndLeave(pc::UsageText(utf8));
    case pc::OptionsAction::Version:
      return PrintAndLeave(pc::VersionText());
    case pc::OptionsAction::Error:
      std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), pc::UsageText(utf8).c_str());
      return 2;
    case pc::OptionsAction::Run:
      break;
  }
  const int status = pc::RunInTerminal(parsed.options, &CalculatorProgram);
  // The program's own end, after a refusal: what to give it to run, once the terminal is back.
  const std::string hint = pc::RefusalHint(pc::M().refusal, parsed.options.dosVersion,
                                           argc > 0 ? argv[0] : "calculadora", utf8);
  // By the end's own write path, as the recordings' messages: a terminal that takes no output
  // must not hold the process here for good.
  if (status == 0 && !hint.empty()) {
    pc::WriteAll(STDERR_FILENO, hint.data(), hint.size());
  }
  if (parsed.options.hold) {
    HoldUntilKey();
  }
  return status;
}
