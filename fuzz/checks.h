// The invariants the fuzzers check, shared with the tests that replay their corpora.
//
// Each check returns an empty string when the input passes, else what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck {

// Terminal input: every byte string ends as whole keys, mouse events or nothing; cut into
// pieces that come up to 1 s apart it gives what it gives in one (only a lone Esc is given up
// sooner); the body of a control string, begun and ended in 7 or in 8 bits, never gives
// anything; a cursor colour answer inside a paste is never kept; once the wait has run out
// nothing is left half-read.
std::string CheckInputParser(const uint8_t* data, size_t size);

// Line input: never more than 126 characters, the cursor always inside the window.
std::string CheckReadLine(const uint8_t* data, size_t size);

// The command line, as given and with the same bytes as the values of every option (control
// characters, bytes above 7Fh, values of up to 128 KB, key scripts among them): an error is one
// line of printable ASCII of bounded length; the numbers taken are plain decimal digits.
std::string CheckOptions(const uint8_t* data, size_t size);

// Key scripts: a script that parses formats to one that parses to the same keys, clicks and
// pauses, and formats to itself; one that does not gives a place inside it and one line of
// printable ASCII. Steps made up from the bytes (runs of the same step among them) format to a
// script that types them, less the keys the syntax has no name for.
std::string CheckKeyScript(const uint8_t* data, size_t size);

// Text to integer agrees with a plain reference on the same text.
std::string CheckTextToInteger(const uint8_t* data, size_t size);

// A fuzzer's entry: the check on the input, and on a problem the problem told and the process
// aborted, which is what the fuzzer takes for a finding.
int RunCheck(std::string (*check)(const uint8_t*, size_t), const uint8_t* data, size_t size);

}  // namespace fuzzcheck
