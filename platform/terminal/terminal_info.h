// What the terminal named by TERM can do, from its compiled terminfo entry.
//
// The entry is read directly (the format is small and stable) so that nothing beyond the C
// library is needed. Only a few capabilities matter here: the number of colours, whether the
// terminal reports the mouse, whether it has an alternate screen, and its line-drawing set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/charset.h"
#include "platform/terminal/terminal_renderer.h"

namespace pc {

struct TerminfoEntry {
  int colors = -1;               // max_colors; -1 when the entry has none
  bool mouse = false;            // key_mouse is defined
  bool alternateScreen = false;  // enter_ca_mode (smcup) is defined
  AlternateCharset alternate{};  // acsc, smacs, rmacs, enacs, with their padding left out
};

// Parses a compiled terminfo entry, in the original format (magic 0432) or the one with 32-bit
// numbers (01036). Nothing for data that is no terminfo entry.
std::optional<TerminfoEntry> ParseTerminfo(std::string_view data);

// Finds and parses the entry for a terminal name where ncurses looks for it: $TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS, then the system directories. Only regular files of at most
// kMaxTerminfoBytes are read (entries are at most 32 KB): a FIFO or a device put in their place
// neither blocks nor fills the memory.
inline constexpr size_t kMaxTerminfoBytes = 1 << 20;
std::optional<TerminfoEntry> LoadTerminfo(std::string_view term);

struct TerminalTraits {
  TerminalCaps caps;
  bool mouse = true;            // worth switching mouse reports on
  bool alternateScreen = true;  // the entry has an alternate screen (or there is no entry)
  // DECSCUSR's number for the terminal's own cursor shape where it is known and CSI 0 q does not
  // give it back: urxvt, which answers no question for its shape, draws a steady block unless
  // told otherwise and takes 0 for a blinking one. 0 elsewhere.
  int defaultCursorShape = 0;
};

// Decides from TERM, COLORTERM and the terminfo entry (if one was found):
// - colours: 16 unless the entry says fewer and COLORTERM promises nothing more. Terminals that
//   take the xterm family's names (xterm, xterm-color, rxvt, konsole, putty, ...) show SGR 90-97
//   where their entry says 8; the Linux console always has 8 (bright text is bold there), and
//   so does any other entry with 8 (vt100-likes with colour, ansi, screen without 256);
// - cursor shapes and the cursor's colour everywhere but on the Linux console, which would print
//   the sequences' tails;
// - the mouse where the entry has key_mouse (not at all for "dumb" or no TERM);
// - the entry's alternate screen and line-drawing set;
// - the cursor shape to give back where the terminal reports none (defaultCursorShape). The
// character set (caps.charset) comes
//   from the locale, not from here; it stays UTF-8.
TerminalTraits DescribeTerminal(std::string_view term, std::string_view colorterm,
                                const std::optional<TerminfoEntry>& entry);

}  // namespace pc
