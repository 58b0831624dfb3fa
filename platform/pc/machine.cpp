#include "platform/pc/machine.h"

#include <csignal>
#include <cstdlib>

#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/dos.h"
#include "platform/pc/key_script.h"

namespace pc {
namespace {

Machine gMachine;

__extension__ typedef __int128 Wide;

// The 8253 timer's input clock and the BIOS divisor: one tick every 65536 / 1193181 s.
constexpr int64_t kTimerClockHz = 1193181;
constexpr int64_t kTicksDivisor = 65536;

int64_t TickDueNs(int64_t n) {
  // n * 65536e9 needs more than 64 bits.
  const Wide ns = static_cast<Wide>(n) * kTicksDivisor * 1'000'000'000 / kTimerClockHz;
  return gMachine.epochNs + static_cast<int64_t>(ns);
}

// The number of ticks due by machine time t.
int64_t TicksAt(int64_t t) {
  if (t < gMachine.epochNs) {
    return 0;
  }
  const Wide elapsed = t - gMachine.epochNs;
  auto n = static_cast<int64_t>(elapsed * kTimerClockHz / (Wide{kTicksDivisor} * 1'000'000'000));
  // TickDueNs rounds down, so the quotient may be one short.
  while (TickDueNs(n + 1) <= t) {
    ++n;
  }
  return n;
}

void RunDueTicks() {
  if (gMachine.inInterrupt || gMachine.host == nullptr) {
    return;
  }
  const int64_t now = gMachine.host->NowNs();
  while (TickDueNs(gMachine.ticks + 1) <= now) {
    // A tick that can do nothing is only counted; so are the rest once the routine has said so.
    if (!TimerTickHasWork()) {
      gMachine.ticks = TicksAt(now);
      return;
    }
    ++gMachine.ticks;
    gMachine.inInterrupt = true;
    gMachine.interruptTimeNs = TickDueNs(gMachine.ticks);
    CallInterrupt(0x1C);
    gMachine.inInterrupt = false;
  }
}

}  // namespace

Machine& M() {
  return gMachine;
}

void Boot(const Options& options, Host& host) {
  gMachine = Machine{};
  gMachine.options = options;
  gMachine.host = &host;
  gMachine.epochNs = host.NowNs();
  gMachine.mouse.present = options.mouse;
  gMachine.heapFree = options.heapBytes;
  for (auto& v : gMachine.vectors) {
    v = FarPtr{0xF000, 0xFF53};  // an IRET in the BIOS
  }
  gMachine.vectors[0x1C] = BiosTimerTickAddress();
  const uint8_t mode = options.mono ? 7 : 3;
  gMachine.biosData[kVideoModeOffset] = mode;
  BiosSetVideoMode(mode);
  ConsoleStartup();
  StartKeyScript(options.keys, options.keyPaceMs);
}

// What this calls through a pointer (the host's clock, the routine on INT 1Ch) runs to its end
// and never waits for the host; the page's build counts on it (web/asyncify_paths.mjs).
void Service() {
  if (gMachine.stopSignal != 0 && !gMachine.inInterrupt) {
    const int sig = gMachine.stopSignal;
    gMachine.stopSignal = 0;
#if defined(__cpp_exceptions)
    throw MachineStopped{sig};
#else
    // Only the terminal's hosts take signals, and they build with exceptions.
    (void)sig;
    std::abort();
#endif
  }
  RunDueTicks();
}

int64_t NowNs() {
  if (gMachine.inInterrupt) {
    return gMachine.interruptTimeNs;
  }
  return gMachine.host != nullptr ? gMachine.host->NowNs() : 0;
}

int64_t NextTickNs() {
  return TimerTickHasWork() ? TickDueNs(gMachine.ticks + 1) : kForever;
}

int64_t TimerTicks() {
  return TicksAt(NowNs());
}

void WaitFor(int64_t deadlineNs, bool wakeOnInput) {
  Service();
  gMachine.host->Wait(deadlineNs, wakeOnInput);
  Service();
}

void RequestStop(int signal) {
  gMachine.stopSignal = signal;
}

void PushKey(Key key) {
  if (gMachine.keys.size() >= kKeyBufferSize) {
    return;
  }
  typist::UserKey(key);
  gMachine.keys.push_back(key);
}

void PushMouse(int x, int y, int buttons) {
  if (!gMachine.mouse.present) {
    return;
  }
  typist::UserMouse(x, y, buttons);
  SetMouseState(x, y, buttons);
}

void SetMouseState(int x, int y, int buttons) {
  auto& mouse = gMachine.mouse;
  if (!mouse.present || (mouse.x == x && mouse.y == y && mouse.buttons == buttons)) {
    return;
  }
  mouse.x = x;
  mouse.y = y;
  mouse.buttons = buttons;
  ++mouse.changes;
}

}  // namespace pc
