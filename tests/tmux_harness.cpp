/*
 * Drives a shell command inside a tmux pane by running the tmux client as a child process for each
 * request. RunProgram is the base: it spawns a program, collects its output through a pipe and
 * reaps it, and Tmux puts the session's socket in front of the arguments. The constructor wraps
 * the command in a shell script that prints a marker with the exit status and then sleeps, and
 * WaitForExit looks for that marker in the pane's text. The object keeps no copy of the screen, so
 * the waiting methods capture it afresh on each poll.
 */
#include "tmux_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pc {
namespace {

constexpr std::string_view kExitMarker = "__EXIT__:";
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Two digits and the terminating zero fill the buffer exactly: 27 gives "1b". The unsigned
// parameter keeps bytes above 127 from widening to a negative number with more digits.
std::string Hex(uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", b);
  return text;
}

}  // namespace

// The colon must follow the name directly, so a name that is only the beginning of a longer
// field's name does not match. The result keeps the whitespace after the colon.
std::string StatusField(int pid, std::string_view name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return line.substr(name.size() + 1);
    }
  }
  return "";
}

// Reads the output to its end before waiting for the child: in the other order a child that fills
// the pipe would block on its write and never exit. argv must hold at least the program's name.
std::string RunProgram(const std::vector<std::string>& argv, int* status) {
  int out[2];
  if (pipe(out) != 0) {
    if (status != nullptr) {
      *status = -1;
    }
    return "";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so the write end is copied to standard output
  // before both pipe descriptors are closed in the child.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (const std::string& a : argv) {
    // posix_spawnp takes non-const pointers. They point into argv's own strings, which outlive the
    // call.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go first, or the read loop below would never see end
  // of file.
  close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    // A read interrupted by a signal is repeated; end of file or another error ends the loop.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  close(out[0]);
  int result = -1;
  if (spawned == 0) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and counts as -1.
    result = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  if (status != nullptr) {
    *status = result;
  }
  return text;
}

bool TmuxSession::Available() {
  // The static's initializer runs tmux once per process; later calls reuse the answer.
  static const bool available = [] {
    int status = -1;
    RunProgram({"tmux", "-V"}, &status);
    return status == 0;
  }();
  return available;
}

TmuxSession::TmuxSession(const std::string& command, const Setup& setup) {
  static std::atomic<int> counter{0};
  // The process id separates test programs running at the same time, the counter the sessions
  // within one.
  socket_ = "calc-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // The pane stays open after the command, so that its exit status and what it left on the
  // screen can be read.
  std::string script = command + "\ns=$?\n";
  // With an output log, the command waits until the pane's output is piped to it.
  const std::string go = "/tmp/" + socket_ + ".go";
  if (setup.logOutput) {
    script = "until [ -e " + go + " ]; do sleep 0.01; done; rm -f " + go + "\n" + script;
  }
  if (!setup.after.empty()) {
    script += setup.after + "\n";
  }
  // The status was saved in s right after the command, because the commands of setup.after
  // overwrite $?. The leading newline puts the marker at the start of a row even when the cursor
  // was left in mid-row.
  script += "printf '\\n" + std::string(kExitMarker) + "%d\\n' \"$s\"\nexec sleep 600\n";
  int status = -1;
  // One tmux invocation: the options must be set before the session is made.
  std::vector<std::string> args;
  // A lone ";" argument separates commands for tmux, so it goes before each command but the first.
  auto then = [&args](std::initializer_list<std::string> words) {
    if (!args.empty()) {
      args.push_back(";");
    }
    args.insert(args.end(), words);
  };
  then({"start-server"});
  // A status line would take one of the rows asked for away from the pane.
  then({"set-option", "-g", "status", "off"});
  then({"set-option", "-g", "default-terminal", setup.term});
  then({"set-option", "-g", "history-limit", "2000"});
  then({"new-session", "-d", "-x", std::to_string(setup.columns), "-y", std::to_string(setup.rows),
        "--", "sh", "-c", script});
  Tmux(args, &status);
  started_ = status == 0;
  if (started_ && setup.logOutput) {
    outputLog_ = "/tmp/" + socket_ + ".out";
    Tmux({"pipe-pane", "-O", "cat > '" + outputLog_ + "'"}, &status);
    started_ = status == 0;
    // Made only after pipe-pane has returned, this file releases the loop at the top of the
    // script. It is made even when pipe-pane failed, so the pane's shell does not loop on.
    if (std::FILE* f = std::fopen(go.c_str(), "w")) {
      std::fclose(f);
    }
  }
}

TmuxSession::~TmuxSession() {
  // Ending the server also ends the pane, whose shell would otherwise sleep on.
  Tmux({"kill-server"});
  if (!outputLog_.empty()) {
    std::remove(outputLog_.c_str());
  }
}

std::string TmuxSession::Tmux(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, status);
}

bool TmuxSession::SendKeys(std::initializer_list<std::string> keys) {
  std::vector<std::string> args = {"send-keys"};
  args.insert(args.end(), keys.begin(), keys.end());
  int status = -1;
  Tmux(args, &status);
  return status == 0;
}

bool TmuxSession::SendText(std::string_view text) {
  int status = -1;
  // "--" ends the options, so that a text starting with "-" is typed too.
  Tmux({"send-keys", "-l", "--", std::string(text)}, &status);
  return status == 0;
}

// With -H tmux takes each argument as one character's hexadecimal code, so "\x1b[A" is sent as 1b
// 5b 41.
bool TmuxSession::SendBytes(std::string_view bytes) {
  std::vector<std::string> args = {"send-keys", "-H"};
  for (char c : bytes) {
    args.push_back(Hex(static_cast<uint8_t>(c)));
  }
  int status = -1;
  Tmux(args, &status);
  return status == 0;
}

bool TmuxSession::Resize(int columns, int rows) {
  int status = -1;
  Tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)}, &status);
  return status == 0;
}

std::string TmuxSession::Capture(bool withColours) {
  std::vector<std::string> args = {"capture-pane", "-p"};
  if (withColours) {
    args.push_back("-e");
  }
  return Tmux(args);
}

std::string TmuxSession::CaptureAll() {
  // "-S -" starts the capture at the oldest line of the history, which the constructor limits to
  // 2000 lines.
  return Tmux({"capture-pane", "-p", "-S", "-"});
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitUntil(
      [text](const std::string& screen) { return screen.find(text) != std::string::npos; }, false,
      timeout);
}

bool TmuxSession::WaitForTextGone(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitUntil(
      [text](const std::string& screen) { return screen.find(text) == std::string::npos; }, false,
      timeout);
}

// The test comes before the clock, so even a zero timeout gives one look at the pane.
bool TmuxSession::WaitUntil(const std::function<bool(const std::string&)>& test, bool withColours,
                            std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (test(Capture(withColours))) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string TmuxSession::Output() const {
  std::string text;
  if (std::FILE* f = std::fopen(outputLog_.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      text.append(buffer, n);
    }
    std::fclose(f);
  }
  return text;
}

bool TmuxSession::WaitForOutput(const std::function<bool(const std::string&)>& test,
                                std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (test(Output())) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string TmuxSession::PaneTty() {
  std::string tty = Tmux({"display-message", "-p", "#{pane_tty}"});
  while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) {
    tty.pop_back();
  }
  return tty;
}

// Goes through /proc for a process whose parent is the pane's shell, comparing the ids as text;
// hence the newline is stripped from tmux's answer.
int TmuxSession::ProgramPid() {
  std::string shell = Tmux({"display-message", "-p", "#{pane_pid}"});
  while (!shell.empty() && shell.back() == '\n') {
    shell.pop_back();
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    // Entries that are no processes, and processes that have just ended, have no stat line to
    // read.
    if (!std::getline(file, stat)) {
      continue;
    }
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    // What follows the last parenthesis starts with the state and the parent's id: " S 1234 ..."
    // gives "S" and "1234".
    std::istringstream fields(stat.substr(close + 1));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == shell && stat.find("(calculadora)") != std::string::npos) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return 0;
}

std::optional<int> TmuxSession::WaitForExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::string all = CaptureAll();
    // The last marker counts, as the script prints its own after everything else. The digits run
    // to the end of the row: "__EXIT__:3" gives 3.
    if (const size_t at = all.rfind(kExitMarker); at != std::string::npos) {
      const size_t digits = at + kExitMarker.size();
      const size_t stop = all.find('\n', digits);
      // The pane's output log is written by a process of its own, which may be behind the
      // pane: what the program wrote before its end is all there once the marker after it is.
      if (stop != std::string::npos &&
          (outputLog_.empty() || Output().find(kExitMarker) != std::string::npos)) {
        return std::stoi(all.substr(digits, stop - digits));
      }
    }
    if (std::chrono::steady_clock::now() >= end) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Compares whole words, so "echoe" does not count as "echo". A negated word decides at once, and a
// flag that is not listed is off.
bool SttyFlagOn(const std::string& stty, const std::string& flag) {
  std::istringstream words(stty);
  std::string word;
  bool on = false;
  while (words >> word) {
    if (word == flag) {
      on = true;
    } else if (word == "-" + flag) {
      return false;
    }
  }
  return on;
}

}  // namespace pc
