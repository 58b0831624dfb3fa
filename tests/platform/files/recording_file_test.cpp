#include "platform/files/recording_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace pc {
namespace {

// A FIFO whose reader is there from the start and reads only when told to.
class RecordingFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "recording_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fifo_ = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    readEnd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd_, 0);
  }
  void TearDown() override {
    if (readEnd_ >= 0) {
      close(readEnd_);
    }
    std::filesystem::remove_all(dir_);
  }

  // What the FIFO holds, taken out of it.
  std::vector<std::byte> ReadWhatIsThere() {
    std::vector<std::byte> bytes;
    std::byte chunk[4096];
    ssize_t n;
    while ((n = read(readEnd_, chunk, sizeof chunk)) > 0) {
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
  }

  std::filesystem::path dir_;
  std::filesystem::path fifo_;
  int readEnd_ = -1;
};

// Bytes that tell where in the recording they stand.
std::vector<std::byte> Numbered(size_t size, size_t from) {
  std::vector<std::byte> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::byte>((from + i) * 7 % 251);
  }
  return bytes;
}

// What a reader that reads nothing leaves waiting grows to the bound, and no further: the
// recording ends there, the machine runs on, and what the FIFO got is the recording's start.
TEST_F(RecordingFileTest, AReaderThatDoesNotKeepUpEndsTheRecordingAtTheBound) {
  RecordingFile file;
  ASSERT_EQ(file.Open(fifo_.string(), RecordingFile::kReaderWait, "un terminal"), "");
  constexpr size_t kChunk = 1 << 20;
  size_t appended = 0;
  while (file.Error().empty() && appended <= 2 * RecordingFile::kMaxPendingBytes) {
    file.Append(Numbered(kChunk, appended));
    appended += kChunk;
  }
  EXPECT_EQ(file.Error(), "el lector no lee la grabacion al ritmo en que se graba");
  EXPECT_GT(appended, RecordingFile::kMaxPendingBytes);
  EXPECT_LE(appended, RecordingFile::kMaxPendingBytes + kChunk + file.Written());

  const std::vector<std::byte> got = ReadWhatIsThere();
  EXPECT_EQ(got.size(), file.Written());
  EXPECT_EQ(got, Numbered(got.size(), 0));
  // Nothing more goes to the file, now that the reader would take it, nor at the end.
  file.Append(Numbered(kChunk, appended));
  file.Close(RecordingFile::kDrainWait);
  EXPECT_TRUE(ReadWhatIsThere().empty());
  EXPECT_EQ(file.Error(), "el lector no lee la grabacion al ritmo en que se graba");
}

// The end waits for the reader only as long as it is given; what is left is then lost, and
// that is the recording's error.
TEST_F(RecordingFileTest, AnEndTheReaderDoesNotTakeInTimeIsTold) {
  RecordingFile file;
  ASSERT_EQ(file.Open(fifo_.string(), RecordingFile::kReaderWait, "un terminal"), "");
  const std::vector<std::byte> recording = Numbered(1 << 20, 0);
  file.Append(recording);
  EXPECT_EQ(file.Error(), "");
  EXPECT_LT(file.Written(), recording.size());
  file.Close(std::chrono::milliseconds(0));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Error(), "el lector no ha leido el final a tiempo");
  EXPECT_EQ(ReadWhatIsThere(), Numbered(file.Written(), 0));
}

// A socket fails the open as a FIFO without a reader does, but none will ever come: it is
// refused at once, in the system's words.
TEST_F(RecordingFileTest, OnlyAFifoIsWaitedForAReader) {
  const auto path = dir_ / "socket";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  RecordingFile file;
  EXPECT_EQ(file.Open(path.string(), std::chrono::milliseconds(0), "un terminal"),
            std::strerror(ENXIO));
  EXPECT_FALSE(file.IsOpen());
  close(listener);
}

}  // namespace
}  // namespace pc
