/*
 * Runs a private PulseAudio server as a child process and records what its sink plays through a
 * second child, parec. Both, and the pactl call that counts streams, go through one helper that
 * starts a program with its own environment and, if asked, a pipe on its output. The server's pid
 * and address tell its state: the address is set only once the socket answers, and killing the
 * server clears both, while the folder and socket path stay for the next start. The listener's
 * thread reads the recording and shares two arrival times under a mutex.
 */
#include "platform/speaker/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace pc {
namespace {

// A program started with the environment given (and a PATH), reading nothing.
struct Spawned {
  pid_t pid = -1;
  // The caller must close it.
  int out = -1;  // its standard output, when asked for
};

// Both lists are taken by value because argv and envp point into their strings, which must stay
// alive and writable until the spawn. The child gets only the environment given here, none of the
// test's own. A pid of -1 reports failure.
Spawned Spawn(std::vector<std::string> args, std::vector<std::string> env, bool readOutput) {
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  // Added before the pointers are taken, as growing the vector could move the strings.
  env.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (std::string& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  int pipeEnds[2] = {-1, -1};
  // Close-on-exec keeps the pipe's ends out of other children; the copy that dup2 makes as
  // standard output does not carry the flag.
  if (readOutput && pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (readOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Spawned spawned;
  if (posix_spawnp(&spawned.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    spawned.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (readOutput) {
    // The parent's copy of the writing end has to go, or reading would never reach the end after
    // the child exits.
    close(pipeEnds[1]);
    if (spawned.pid > 0) {
      spawned.out = pipeEnds[0];
    } else {
      close(pipeEnds[0]);
    }
  }
  return spawned;
}

// Whether a server answers on the socket (a killed one leaves the file behind).
bool Answers(const std::string& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the array, which was zeroed, so the path always ends in a null.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const bool answered =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answered;
}

}  // namespace

bool PulseServer::Available() {
  return access("/usr/bin/pulseaudio", X_OK) == 0 && access("/usr/bin/pactl", X_OK) == 0 &&
         access("/usr/bin/parec", X_OK) == 0;
}

PulseServer::PulseServer() {
  // A writable array, because mkdtemp puts the real name over the X's.
  char pattern[] = "/tmp/calc-pulse.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return;
  }
  dir_ = pattern;
  socket_ = dir_ + "/native";
  Start();
}

PulseServer::~PulseServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // one held takes the signal only then
    // Waits for the exit so that the server is gone before its folder is removed.
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::filesystem::remove_all(dir_);
  }
}

// Calling it while the server is up changes nothing and returns true. With no scratch folder it
// returns false.
bool PulseServer::Start() {
  if (dir_.empty() || pid_ > 0) {
    return !address_.empty();
  }
  // -n skips the default setup, so only the two modules named here are loaded. The idle time of -1
  // keeps the server up without clients, and the folders in its environment keep it away from the
  // user's settings.
  pid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                "--log-target=stderr", "-L", "module-null-sink", "-L",
                "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
               {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_}, false)
             .pid;
  if (pid_ <= 0) {
    return false;
  }
  // Up to 10 s for it to answer (a first start sets up its folders).
  for (int i = 0; i < 1000 && !Answers(socket_); ++i) {
    // The server exited before answering. This call has reaped it, so its pid must not be
    // signalled or waited for again.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After a timeout pid_ stays set, so that the destructor still ends the process.
  if (!Answers(socket_)) {
    return false;
  }
  address_ = "unix:" + socket_;
  return true;
}

void PulseServer::Hold() {
  if (pid_ > 0) {
    kill(pid_, SIGSTOP);
  }
}

void PulseServer::Release() {
  if (pid_ > 0) {
    kill(pid_, SIGCONT);
  }
}

// SIGKILL also ends a server that is held. The wait reaps it, and clearing pid_ lets Start launch
// another on the same socket path.
void PulseServer::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  address_.clear();
}

// Also 0 when the server is down or pactl cannot be started.
int PulseServer::SinkInputs() {
  if (address_.empty()) {
    return 0;
  }
  const Spawned pactl =
      Spawn({"pactl", "-s", address_, "list", "short", "sink-inputs"}, {"HOME=" + dir_}, true);
  if (pactl.pid <= 0) {
    return 0;
  }
  std::string text;
  std::array<char, 4096> buffer;
  ssize_t n;
  // Reads to the end before waiting for the exit, as pactl could block on a full pipe; a read cut
  // short by a signal is tried again.
  while ((n = read(pactl.out, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) {
      text.append(buffer.data(), static_cast<size_t>(n));
    }
  }
  close(pactl.out);
  int status = 0;
  waitpid(pactl.pid, &status, 0);
  // pactl's short list has one line per stream, so two line ends mean two streams.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

SinkListener::SinkListener(const std::string& address) {
  const Spawned parec =
      Spawn({"parec", "-s", address, "-d", "null.monitor", "--raw", "--format=s16le",
             "--rate=48000", "--channels=1", "--latency-msec=10"},
            {"HOME=/nonexistent"}, true);
  if (parec.pid <= 0) {
    return;
  }
  pid_ = parec.pid;
  // The thread takes over the descriptor, and Run closes it.
  reader_ = std::thread([this, fd = parec.out] { Run(fd); });
}

// parec must end first: that closes its end of the pipe, the thread's read returns 0 and the join
// can finish. Joining first would wait on a recording that goes on.
SinkListener::~SinkListener() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) {
    reader_.join();
  }
}

void SinkListener::Run(int fd) {
  // Well above the dither and rounding of the server's mixing, well below the speaker's level.
  constexpr int kNoise = 256;
  // 480 samples are 10 ms at 48,000 a second.
  std::array<int16_t, 480> block;
  for (;;) {
    const ssize_t n = read(fd, block.data(), sizeof block);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    // A read may bring less than a block; 200 bytes, for example, are 100 samples, and only those
    // are looked at.
    const auto samples = static_cast<size_t>(n) / sizeof(int16_t);
    const bool sounds =
        std::any_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(samples),
                    [](int16_t s) { return std::abs(s) > kNoise; });
    // Taken before the lock, so that waiting for it does not make the block look later.
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    lastBlock_ = now;
    if (sounds) {
      lastSound_ = now;
    }
  }
  close(fd);
}

std::chrono::steady_clock::time_point SinkListener::LastSound() {
  const std::lock_guard lock(mutex_);
  return lastSound_;
}

// Silent blocks move this time but not LastSound, which tells a quiet sink from a recording that
// has stopped coming.
std::chrono::steady_clock::time_point SinkListener::LastBlock() {
  const std::lock_guard lock(mutex_);
  return lastBlock_;
}

}  // namespace pc
