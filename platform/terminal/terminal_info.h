// What the terminal named by TERM can do, from its compiled terminfo entry.
//
// The entry is read directly (the format is small and stable) so that nothing beyond the C
// library is needed. Only two capabilities matter here: the number of colours and whether the
// terminal reports the mouse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/terminal_renderer.h"

namespace pc {

struct TerminfoEntry {
  int colors = -1;     // max_colors; -1 when the entry has none
  bool mouse = false;  // key_mouse is defined
};

// Parses a compiled terminfo entry, in the original format (magic 0432) or the one with 32-bit
// numbers (01036). Nothing for data that is no terminfo entry.
std::optional<TerminfoEntry> ParseTerminfo(std::string_view data);

// Finds and parses the entry for a terminal name where ncurses looks for it: $TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS, then the system directories.
std::optional<TerminfoEntry> LoadTerminfo(std::string_view term);

struct TerminalTraits {
  TerminalCaps caps;
  bool mouse = true;  // worth switching mouse reports on
};

// Decides from TERM, COLORTERM and the terminfo entry (if one was found). Eight colours on the
// Linux console and wherever terminfo says fewer than 16, unless COLORTERM promises more; no
// cursor shapes on the Linux console; no mouse on a terminal that has no key_mouse.
TerminalTraits DescribeTerminal(std::string_view term, std::string_view colorterm,
                                const std::optional<TerminfoEntry>& entry);

}  // namespace pc
