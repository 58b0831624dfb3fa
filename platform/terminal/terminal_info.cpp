#include "platform/terminal/terminal_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pc {
namespace {

// Capability numbers in the order of term(5), from 0.
constexpr int kMaxColorsIndex = 13;  // number
constexpr int kSmacsIndex = 25;      // strings
constexpr int kSmcupIndex = 28;
constexpr int kRmacsIndex = 38;
constexpr int kAcscIndex = 146;
constexpr int kEnacsIndex = 155;
constexpr int kKeyMouseIndex = 355;

int ReadLittle(std::string_view data, size_t at, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) {
    v = (v << 8) | static_cast<uint8_t>(data[at + k]);
  }
  if (bytes == 2) {
    return static_cast<int16_t>(v);
  }
  return static_cast<int32_t>(v);
}

// A regular file of at most kMaxTerminfoBytes. Opened without blocking, so that a FIFO with no
// writer in the entry's place does not hold up the start.
std::optional<std::string> ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<std::string> data;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uintmax_t>(st.st_size) <= kMaxTerminfoBytes) {
    data.emplace();
    char buffer[4096];
    while (data) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n == 0) {
        break;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 || data->size() + static_cast<size_t>(n) > kMaxTerminfoBytes) {
        data.reset();  // unreadable, or it grew while being read
      } else {
        data->append(buffer, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  return data;
}

// A string capability from the string table, with its padding ($<5>, $<2*/>) left out: the
// delays were for real terminals on slow lines.
std::string StringAt(std::string_view table, int offset) {
  if (offset < 0 || static_cast<size_t>(offset) >= table.size()) {
    return {};
  }
  const std::string_view rest = table.substr(static_cast<size_t>(offset));
  const std::string_view raw = rest.substr(0, std::min(rest.find('\0'), rest.size()));
  std::string out;
  for (size_t k = 0; k < raw.size(); ++k) {
    if (raw[k] == '$' && k + 1 < raw.size() && raw[k + 1] == '<') {
      const size_t end = raw.find('>', k);
      if (end != std::string_view::npos) {
        k = end;
        continue;
      }
    }
    out += raw[k];
  }
  return out;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::optional<TerminfoEntry> ParseTerminfo(std::string_view data) {
  constexpr size_t kHeader = 12;
  if (data.size() < kHeader) {
    return std::nullopt;
  }
  const int magic = ReadLittle(data, 0, 2);
  const int numberBytes = magic == 0432 ? 2 : magic == 01036 ? 4 : 0;
  if (numberBytes == 0) {
    return std::nullopt;
  }
  const int namesSize = ReadLittle(data, 2, 2);
  const int boolCount = ReadLittle(data, 4, 2);
  const int numberCount = ReadLittle(data, 6, 2);
  const int stringCount = ReadLittle(data, 8, 2);
  const int tableSize = ReadLittle(data, 10, 2);
  if (namesSize < 0 || boolCount < 0 || numberCount < 0 || stringCount < 0 || tableSize < 0) {
    return std::nullopt;
  }
  size_t at = kHeader + namesSize + boolCount;
  at += at % 2;  // numbers start on an even byte
  const size_t numbersAt = at;
  const size_t stringsAt = numbersAt + static_cast<size_t>(numberCount) * numberBytes;
  const size_t tableAt = stringsAt + static_cast<size_t>(stringCount) * 2;
  if (tableAt + tableSize > data.size()) {
    return std::nullopt;
  }
  TerminfoEntry entry;
  if (numberCount > kMaxColorsIndex) {
    const int colors = ReadLittle(data, numbersAt + kMaxColorsIndex * numberBytes, numberBytes);
    entry.colors = colors >= 0 ? colors : -1;
  }
  const std::string_view table = data.substr(tableAt, static_cast<size_t>(tableSize));
  auto offset = [&](int index) {
    return index < stringCount ? ReadLittle(data, stringsAt + static_cast<size_t>(index) * 2, 2)
                               : -1;
  };
  entry.mouse = offset(kKeyMouseIndex) >= 0 && offset(kKeyMouseIndex) < tableSize;
  entry.alternateScreen = !StringAt(table, offset(kSmcupIndex)).empty();
  entry.alternate.pairs = StringAt(table, offset(kAcscIndex));
  entry.alternate.enter = StringAt(table, offset(kSmacsIndex));
  entry.alternate.exit = StringAt(table, offset(kRmacsIndex));
  entry.alternate.enable = StringAt(table, offset(kEnacsIndex));
  return entry;
}

std::optional<TerminfoEntry> LoadTerminfo(std::string_view term) {
  if (term.empty() || term.find('/') != std::string_view::npos || term == "." || term == "..") {
    return std::nullopt;
  }
  std::vector<std::string> dirs;
  if (const std::string t = Env("TERMINFO"); !t.empty()) {
    dirs.push_back(t);
  }
  if (const std::string home = Env("HOME"); !home.empty()) {
    dirs.push_back(home + "/.terminfo");
  }
  const std::string list = Env("TERMINFO_DIRS");
  for (size_t start = 0; start <= list.size() && !list.empty();) {
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) {
      dirs.push_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                        "/usr/lib/terminfo", "/usr/local/share/terminfo"}) {
    dirs.emplace_back(d);
  }
  const std::string name(term);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& dir : dirs) {
    // Entries sit under their first letter, or its hexadecimal code on some systems.
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      if (const auto data = ReadFile(dir + "/" + sub + "/" + name)) {
        if (auto entry = ParseTerminfo(*data)) {
          return entry;
        }
      }
    }
  }
  return std::nullopt;
}

namespace {

bool HasPrefix(std::string_view term, std::string_view family) {
  return term == family || (term.starts_with(family) && term[family.size()] == '-');
}

// Names of terminals that show SGR 90-97 and 100-107 even where their entry counts 8 colours:
// xterm (whose plain "xterm" entry says 8), the emulators that take the xterm family's names,
// and st. The multiplexers are left out: screen with 8 colours passes bright text on as bold.
bool ShowsBrightColors(std::string_view term) {
  for (const std::string_view family :
       {"xterm", "rxvt", "konsole", "gnome", "vte", "putty", "st", "stterm"}) {
    if (HasPrefix(term, family)) {
      return true;
    }
  }
  return false;
}

}  // namespace

TerminalTraits DescribeTerminal(std::string_view term, std::string_view colorterm,
                                const std::optional<TerminfoEntry>& entry) {
  TerminalTraits traits;
  const bool linuxConsole = HasPrefix(term, "linux");
  const bool trueColor = colorterm == "truecolor" || colorterm == "24bit";
  if (linuxConsole) {
    traits.caps.sixteenColors = false;
    traits.caps.cursorShape = false;  // it would print the q of CSI n SP q
    traits.caps.cursorColor = false;  // and the text of OSC 12
  } else if (!trueColor && entry) {
    traits.caps.sixteenColors =
        entry->colors >= 16 || (entry->colors == 8 && ShowsBrightColors(term));
  }
  if (term.empty() || term == "dumb") {
    traits.mouse = false;
  } else if (entry) {
    traits.mouse = entry->mouse;
  }
  if (entry) {
    traits.alternateScreen = entry->alternateScreen;
    traits.caps.alternate = entry->alternate;
  }
  if (HasPrefix(term, "rxvt")) {
    traits.defaultCursorShape = 2;
  }
  return traits;
}

}  // namespace pc
