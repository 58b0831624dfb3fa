// What to do after a run the program refused: the line told on standard error once the
// terminal is given back.
#pragma once

#include <string>
#include <string_view>

#include "platform/pc/machine.h"

namespace pc {

// One line in Spanish naming the setting that lets the program run: for a refused date the day
// before it, for a refused DOS version the machine's default one, both when both were refused;
// the command is program (shown printable and bounded, with its characters where utf8) with
// those options. Empty when nothing was refused.
std::string RefusalHint(const Refusal& refusal, const DosVersion& version, std::string_view program,
                        bool utf8);

}  // namespace pc
