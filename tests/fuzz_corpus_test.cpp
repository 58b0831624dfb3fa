// Replays what the fuzzers found (fuzz/corpus/) through the same checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/checks.h"

namespace {

// The listing is not recursive, so inputs must lie directly in the corpus directory.
void Replay(const char* corpus, std::string (*check)(const uint8_t*, size_t)) {
  const std::filesystem::path dir = std::filesystem::path(CALC_SOURCE_DIR) / "fuzz/corpus" / corpus;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps CR LF pairs and other control bytes as they are stored, so the check gets
    // the exact input.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // EXPECT rather than ASSERT lets the remaining files run after a mismatch, which prints the
    // check's text and the file's path.
    EXPECT_EQ(check(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "")
        << entry.path();
    ++files;
  }
  // With no files the loop compares nothing, and the test would pass without this count.
  EXPECT_GT(files, 0) << "no corpus in " << dir;
}

TEST(FuzzCorpus, InputParser) { Replay("input_parser", fuzzcheck::CheckInputParser); }
TEST(FuzzCorpus, ReadLine) { Replay("read_line", fuzzcheck::CheckReadLine); }
TEST(FuzzCorpus, TextToInteger) { Replay("text_to_integer", fuzzcheck::CheckTextToInteger); }
TEST(FuzzCorpus, Options) { Replay("options", fuzzcheck::CheckOptions); }
TEST(FuzzCorpus, KeyScript) { Replay("key_script", fuzzcheck::CheckKeyScript); }

}  // namespace
