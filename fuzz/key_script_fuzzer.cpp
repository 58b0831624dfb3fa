/*
 * Runs the key script check on each libFuzzer input.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = fuzzcheck::CheckKeyScript(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    // The abort makes libFuzzer save the input as a crash.
    std::abort();
  }
  return 0;
}
