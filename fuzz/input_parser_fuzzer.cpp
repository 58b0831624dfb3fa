/*
 * Runs each libFuzzer input through the terminal input check, aborting on a problem.
 */
#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzcheck::RunCheck(fuzzcheck::CheckInputParser, data, size);
}
