#include "platform/speaker/speaker_pulse.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pc {
namespace {

// Counts what is done to it; opens or not as told.
class Recorder final : public AudioStream {
 public:
  struct Log {
    int opens = 0, starts = 0, closes = 0;
  };
  Recorder(bool works, Log& log) : works_(works), log_(log) {}
  bool Open(Fill, int& blockSamples) override {
    ++log_.opens;
    blockSamples = 256;
    return works_;
  }
  void Start() override { ++log_.starts; }
  void Close() override { ++log_.closes; }

 private:
  bool works_;
  Log& log_;
};

TEST(FirstThatOpens, TriesTheSecondOnlyWhereTheFirstHasNoDeviceAndNeverAsksThatOneAgain) {
  struct Case {
    bool firstWorks, secondWorks;
    bool opened;
    int firstOpens, secondOpens;  // after two rounds of open, start and close
    int firstStarts, secondStarts;
  };
  const Case cases[] = {
      {true, true, true, 2, 0, 2, 0},
      {false, true, true, 1, 2, 0, 2},
      {false, false, false, 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstWorks << c.secondWorks);
    Recorder::Log first, second;
    auto stream = FirstThatOpens(std::make_unique<Recorder>(c.firstWorks, first),
                                 std::make_unique<Recorder>(c.secondWorks, second));
    for (int round = 0; round < 2; ++round) {
      int block = 0;
      EXPECT_EQ(stream->Open([](std::span<int16_t>) {}, block), c.opened);
      stream->Start();
      stream->Close();
    }
    EXPECT_EQ(first.opens, c.firstOpens);
    EXPECT_EQ(second.opens, c.secondOpens);
    EXPECT_EQ(first.starts, c.firstStarts);
    EXPECT_EQ(second.starts, c.secondStarts);
    EXPECT_EQ(first.closes, c.firstStarts);
    EXPECT_EQ(second.closes, c.secondStarts);
  }
}

// A sound server of the test's own (PulseAudio with a null sink), in a scratch folder; the
// process's client finds it through PULSE_SERVER.
class PrivateServer {
 public:
  PrivateServer() {
    char pattern[] = "/tmp/calc-pulse.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      return;
    }
    dir_ = pattern;
    const std::string socket = dir_ + "/native";
    const std::string home = "HOME=" + dir_;
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir_;
    const std::string module = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--log-target=stderr", "-L",
                                     "module-null-sink", "-L", module};
    std::vector<char*> argv;
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    std::string homeEnv = home, runtimeEnv = runtime;
    char* envp[] = {path.data(), homeEnv.data(), runtimeEnv.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      pid_ = -1;
      return;
    }
    // Up to 10 s for the socket to appear (a first start sets up its folders).
    for (int i = 0; i < 1000 && !std::filesystem::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (std::filesystem::exists(socket)) {
      server_ = "unix:" + socket;
    }
  }
  ~PrivateServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  }
  const std::string& Address() const { return server_; }

 private:
  std::string dir_;
  std::string server_;
  pid_t pid_ = -1;
};

bool HavePulseServerBinary() {
  return access("/usr/bin/pulseaudio", X_OK) == 0;
}

TEST(PulseAudioStream, NoServerRunningIsNoDeviceAtOnce) {
  setenv("PULSE_SERVER", "unix:/nonexistent/calc-no-server", 1);
  auto stream = PulseAudioStream();
  int block = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(stream->Open([](std::span<int16_t>) {}, block));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  stream->Close();
  unsetenv("PULSE_SERVER");
}

// The stream plays to a real server: asked for samples once started, a block at a time or
// more, and never again once closed.
TEST(PulseAudioStream, PlaysToARealServerAndStopsWhenClosed) {
  if (!HavePulseServerBinary()) {
    GTEST_SKIP() << "no pulseaudio here";
  }
  PrivateServer server;
  if (server.Address().empty()) {
    GTEST_SKIP() << "the sound server did not start";
  }
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  std::mutex mutex;
  std::condition_variable filled;
  size_t samples = 0;
  int calls = 0;
  bool closed = false;
  bool calledAfterClose = false;
  auto stream = PulseAudioStream();
  int block = 0;
  ASSERT_TRUE(stream->Open(
      [&](std::span<int16_t> out) {
        const std::lock_guard lock(mutex);
        calledAfterClose = calledAfterClose || closed;
        samples += out.size();
        ++calls;
        filled.notify_all();
      },
      block));
  EXPECT_EQ(block, 1024);
  {
    std::unique_lock lock(mutex);
    EXPECT_EQ(calls, 0) << "asked for samples before Start";
  }
  stream->Start();
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(filled.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= 6; }));
    EXPECT_GE(samples, static_cast<size_t>(5 * block));
  }
  stream->Close();
  {
    const std::lock_guard lock(mutex);
    closed = true;
  }
  // Open again on the same object, as the device does after a silence.
  ASSERT_TRUE(stream->Open([](std::span<int16_t>) {}, block));
  stream->Close();
  const std::lock_guard lock(mutex);
  EXPECT_FALSE(calledAfterClose);
  unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace pc
