#include "platform/terminal/terminal_info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pc {
namespace {

// Capability numbers in the order of term(5): max_colors is the 14th number, key_mouse the
// 356th string.
constexpr int kMaxColorsIndex = 13;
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

std::optional<std::string> ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return std::nullopt;
  }
  std::string data;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    data.append(buffer, n);
  }
  std::fclose(f);
  return data;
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
  if (stringCount > kKeyMouseIndex) {
    const int offset = ReadLittle(data, stringsAt + kKeyMouseIndex * 2, 2);
    entry.mouse = offset >= 0 && offset < tableSize;
  }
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

TerminalTraits DescribeTerminal(std::string_view term, std::string_view colorterm,
                                const std::optional<TerminfoEntry>& entry) {
  TerminalTraits traits;
  const bool linuxConsole = term == "linux" || term.starts_with("linux-");
  const bool trueColor = colorterm == "truecolor" || colorterm == "24bit";
  if (linuxConsole) {
    traits.caps.sixteenColors = false;
    traits.caps.cursorShape = false;  // it would print the q of CSI n SP q
  } else if (!trueColor && entry) {
    traits.caps.sixteenColors = entry->colors >= 16;
  }
  if (term.empty() || term == "dumb") {
    traits.mouse = false;
  } else if (entry) {
    traits.mouse = entry->mouse;
  }
  return traits;
}

}  // namespace pc
