// The real program's speaker when what is around it fails it: a recording pointed at the
// terminal, the program killed while it records, its sound server killed and started again,
// the program stopped by job control while the tune plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/speaker/pulse_server.h"
#include "tmux_harness.h"

namespace pc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kMenuTitle = "Menu de Opciones";
constexpr std::string_view kAboutPrompt = "Pulse [Enter] Para Continuar...";

// The process's state letter (R, S, T...), or 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) {
    return 0;
  }
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

class SpeakerProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    std::string pattern = testing::TempDir() + "speaker_program_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  }

  // The about window opened and its tune started.
  static void OpenTheAboutWindow(TmuxSession& tmux) {
    ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
    tmux.SendKeys({"F4"});
    ASSERT_TRUE(tmux.WaitForText(kAboutPrompt)) << tmux.Capture();
  }

  std::filesystem::path dir_;
};

// The terminal, under any of its names, would get the samples on the screen: the run ends
// before anything is sent to it, as for any recording that cannot be had.
TEST_F(SpeakerProgram, ARecordingOnTheTerminalIsRefusedBeforeTheTerminalIsTouched) {
  const std::string link = (dir_ / "screen.wav").string();
  std::filesystem::create_symlink("/dev/tty", link);
  for (const std::string& path : {std::string("/dev/tty"), std::string("/dev/stdout"), link}) {
    TmuxSession::Setup setup;
    setup.logOutput = true;
    TmuxSession tmux(std::string(CALC_PROGRAM) + " --mute --speaker-wav=" + path, setup);
    ASSERT_TRUE(tmux.started());
    EXPECT_EQ(tmux.WaitForExit(), 2) << path << "\n" << tmux.Capture();
    const std::string out = tmux.Output();
    EXPECT_NE(
        out.find("calculadora: grabacion del altavoz: " + path + ": es un terminal, no un fichero"),
        std::string::npos)
        << out.substr(0, 300);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << path << ": the terminal was touched";
    EXPECT_EQ(out.find("RIFF"), std::string::npos) << path << ": samples on the screen";
  }
}

// Killed while the tune is recorded, the run never closes its file: the header counts what
// the file holds all the same, but for the last second at most.
TEST_F(SpeakerProgram, AKilledRunLeavesAWavWhoseHeaderCountsItsSamples) {
  constexpr size_t kHeader = 44;
  constexpr uint32_t kSecondBytes = 2 * 48000;
  for (const int sig : {SIGQUIT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const auto wav = dir_ / (std::to_string(sig) + ".wav");
    // No core file left behind by SIGQUIT.
    TmuxSession tmux("ulimit -c 0; " + std::string(CALC_PROGRAM) +
                     " --mute --speaker-wav=" + wav.string());
    ASSERT_TRUE(tmux.started());
    OpenTheAboutWindow(tmux);
    ASSERT_TRUE(Eventually([&] {
      std::error_code error;
      return std::filesystem::file_size(wav, error) >= kHeader + 5 * kSecondBytes / 2;
    })) << "the tune was not recorded";
    const pid_t pid = tmux.ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, sig), 0);
    ASSERT_EQ(tmux.WaitForExit(), 128 + sig);

    const std::vector<uint8_t> bytes = ReadAll(wav);
    ASSERT_GE(bytes.size(), kHeader);
    const auto onFile = static_cast<uint32_t>(bytes.size() - kHeader);
    const uint32_t counted = Le32(bytes, 40);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(bytes, 4), 36 + counted);
    EXPECT_LE(counted, onFile);
    EXPECT_LT(onFile - counted, kSecondBytes) << counted << " of " << onFile << " bytes counted";
  }
}

class SpeakerProgramWithSound : public SpeakerProgram {
 protected:
  void SetUp() override {
    SpeakerProgram::SetUp();
    if (IsSkipped()) {
      return;
    }
    if (!PulseServer::Available()) {
      GTEST_SKIP() << "pulseaudio is not installed";
    }
    server_ = std::make_unique<PulseServer>();
    if (server_->Address().empty()) {
      GTEST_SKIP() << "the sound server did not start";
    }
  }
  // The program, not muted, playing to the test's sound server.
  std::string Command() const {
    return "PULSE_SERVER=" + server_->Address() + " " + std::string(CALC_PROGRAM);
  }

  std::unique_ptr<PulseServer> server_;
};

// The sound server killed while the tune plays, and started again: the next tune plays on it.
TEST_F(SpeakerProgramWithSound, TheTuneComesBackWithItsSoundServer) {
  TmuxSession tmux(Command());
  ASSERT_TRUE(tmux.started());
  OpenTheAboutWindow(tmux);
  ASSERT_TRUE(Eventually([&] { return server_->SinkInputs() == 1; })) << "no sound";
  server_->Kill();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForTextGone(kAboutPrompt)) << tmux.Capture();
  ASSERT_TRUE(server_->Start());

  OpenTheAboutWindow(tmux);
  EXPECT_TRUE(Eventually([&] { return server_->SinkInputs() == 1; }))
      << "no sound on the server that came back";
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForTextGone(kAboutPrompt)) << tmux.Capture();
  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

// Stopped for two seconds while the tune plays, then continued: the sound goes on in step with
// the program, so that the tune ends when the window closes, not two seconds later.
TEST_F(SpeakerProgramWithSound, AfterAStopTheTuneEndsWithItsWindow) {
  SinkListener sink(server_->Address());
  ASSERT_TRUE(sink.started());
  TmuxSession tmux(Command());
  ASSERT_TRUE(tmux.started());
  OpenTheAboutWindow(tmux);
  const auto opened = steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return sink.LastSound() > opened; })) << "no sound";
  const pid_t pid = tmux.ProgramPid();
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(Eventually([&] { return ProcessState(pid) == 'T'; }));
  // The stop itself.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(Eventually([&] { return ProcessState(pid) != 'T'; }));
  ASSERT_TRUE(tmux.WaitForText(kAboutPrompt)) << tmux.Capture();
  const auto continued = steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return sink.LastSound() > continued; })) << "no sound after";

  const auto closed = steady_clock::now();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForTextGone(kAboutPrompt)) << tmux.Capture();
  // Listened to for a while after. Without a stop the last sound reaches the listener 0.1 s
  // after the key is sent (the key's way through tmux, the stream's buffer, the server's, the
  // listener's); after one, no later.
  ASSERT_TRUE(Eventually([&] { return sink.LastBlock() > closed + milliseconds(1500); }));
  const auto lastMs = std::chrono::duration_cast<milliseconds>(sink.LastSound() - closed).count();
  EXPECT_LT(lastMs, 300) << "the tune sounded on " << lastMs << " ms after its window closed";
  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

}  // namespace
}  // namespace pc
