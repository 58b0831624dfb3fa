// The command line of the emulated machine. The calculator itself reads none.
#pragma once

#include <string>
#include <vector>

#include "platform/pc/machine.h"

namespace pc {

enum class OptionsAction { Run, Help, Version, Error };

struct ParsedOptions {
  OptionsAction action = OptionsAction::Run;
  Options options;
  std::string error;  // for Error: one line naming the option
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);
std::string UsageText();
std::string VersionText();

}  // namespace pc
