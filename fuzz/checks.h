// The invariants the fuzzers check, shared with the tests that replay their corpora.
//
// Each check returns an empty string when the input passes, else what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck {

// Terminal input: every byte string ends as whole keys, mouse events or nothing; fed in two
// pieces it gives what it gives in one; after the short wait nothing is left half-read.
std::string CheckInputParser(const uint8_t* data, size_t size);

// Line input: never more than 126 characters, the cursor always inside the window.
std::string CheckReadLine(const uint8_t* data, size_t size);

// Text to integer agrees with a plain reference on the same text.
std::string CheckTextToInteger(const uint8_t* data, size_t size);

}  // namespace fuzzcheck
