// The state of the emulated PC, shared by both hosts.
//
// One Machine exists at a time (pc::M()). Every service the program calls enters through
// pc::Service(), which runs the timer ticks that have fallen due, so the INT 1Ch routine runs
// between two calls of the main line, completely, as an interrupt would. While no tick can have
// an effect (see TimerTickHasWork in dos.h) the ticks are only counted, and waits have no
// deadline of their own.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/debug_port.h"
#include "platform/pc/host.h"

namespace pc {

// A real-mode far address (segment:offset). Interrupt vectors hold these.
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool operator==(const FarPtr&) const = default;
};

using InterruptRoutine = void (*)();

// A routine of the program that can be put on a vector. idle: it has said that a timer tick has
// nothing to do for it (see SetTickRoutineIdle in dos.h).
struct ProgramRoutine {
  InterruptRoutine run = nullptr;
  bool idle = false;
};

struct DosVersion {
  uint8_t major = 7;
  uint8_t minor = 10;
};

struct Options {
  DosVersion dosVersion;
  bool fixedDate = false;  // --date given
  int year = 0, month = 0, day = 0;
  int32_t heapBytes = 524288;
  bool mono = false;       // video mode 7
  bool mouse = true;       // false with --no-mouse
  bool mute = false;       // no sound device
  std::string speakerWav;  // also render the speaker into this WAV file
  std::string keys;        // a key script to type (key_script.h), checked by the options
  int keyPaceMs = 150;     // machine time between the program's asking and a scripted key
  std::string record;      // the terminal: also write the screen into this asciicast file
  bool keepTyped = false;  // keep the script of what is typed (TypedScript): the page's link
  bool hold = false;       // the terminal: after the end, wait for a key (a window that closes)
  bool registers = false;  // the hosts show the registers view beside the screen
};

// A key as the BIOS buffer holds it: character and scan code. A character of 0 is an
// extended key; a read gives 0 and the next read gives the scan code.
struct Key {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool operator==(const Key&) const = default;
};

// One step of a key script (key_script.h).
struct ScriptStep {
  enum class Kind : uint8_t { kKey, kClick, kPause };
  Kind kind = Kind::kKey;
  Key key;                  // kKey
  int column = 0, row = 0;  // kClick: the screen cell, from 1
  int buttons = 0;          // kClick: 1 the left button, 2 the right one
  int64_t pauseMs = 0;      // kPause: added to the wait before the next key or click
  int count = 1;            // the step this many times in a row ({Enter*11})
  bool operator==(const ScriptStep&) const = default;
};

// The typist of a key script, and what has been typed since boot.
struct TypistState {
  std::vector<ScriptStep> steps;  // still to type, from next on
  size_t next = 0;
  int repeated = 0;  // times steps[next] has been typed of its count
  int64_t paceNs = 150'000'000;
  bool asked = false;  // the program has asked for a key since the last step was typed
  int64_t askedNs = 0;
  bool releasePending = false;  // a scripted click has been pressed, not yet released
  int userButtons = 0;          // the buttons held as the host last handed them on
  // Every key and click typed so far, by the user or the script, and the script's pauses, as a
  // script, when the host asked for it (Options::keepTyped): the runs before the last one as
  // text, the last one as a step with its count (0 when there is none). Given up for good once
  // longer than kMaxTypedScript (key_script.h).
  bool keepTyped = false;
  std::string typedText;
  ScriptStep typedLast = [] {
    ScriptStep none;
    none.count = 0;
    return none;
  }();
  bool typedTooLong = false;
};

// Keys the keyboard buffer holds: what comes while it is full is dropped, as a full BIOS
// buffer drops it (with room for a terminal's read of keys, or a paste, at once).
inline constexpr size_t kKeyBufferSize = 4096;

// What the program said it will not run on, before it ended (TellRefusal in dos.h): the DOS
// version, the date (the one DOS reported then), or both.
struct Refusal {
  bool dosVersion = false;
  bool date = false;
  int year = 0, month = 0, day = 0;
};

struct SpeakerEvent {
  int64_t atNs = 0;
  int hz = 0;  // 0 = off
};

// The console (text-window) state behind the console services of console.h.
struct ConsoleState {
  int left = 1, top = 1, right = 80, bottom = 25;  // text window, screen coordinates from 1
  uint8_t attribute = 0x07;
  uint8_t startupAttribute = 0x07;
  bool checkBreak = true;
  std::string lastLine;          // the template of read line, code page 437 bytes
  bool extendedPending = false;  // read key gave 0; the next read gives this scan code
  uint8_t pendingScan = 0;
};

struct MouseState {
  bool present = true;
  int showCount = -1;  // the driver's counter: visible when 0, never above 0
  int x = 0, y = 0;    // driver units: 8 per cell, from 0 at the screen's top-left
  int buttons = 0;     // bit 0 left, bit 1 right, bit 2 middle
  // What the program has seen of the host's changes to the state above (see TakeMouseNews
  // in mouse.h): the changes made, those made by the time of the last read with function 3,
  // and how far the key test has let the program act on them.
  uint64_t changes = 0;
  uint64_t changesRead = 0;
  uint64_t readActedOn = 0;    // changesRead at the last key test that returned for it
  uint64_t unreadActedOn = 0;  // changes at the last key test that returned for an unread one
};

struct Machine {
  Options options;
  Host* host = nullptr;

  // Memory: the BIOS data area (segment 0040h) and the two text video segments.
  std::array<uint8_t, 0x100> biosData{};
  std::array<uint8_t, 0x8000> monoVideo{};   // B000h
  std::array<uint8_t, 0x8000> colorVideo{};  // B800h
  uint8_t scratch = 0;                       // where every other address lands

  // Hardware cursor (INT 10h): position on the screen from 0, and the scan lines.
  int cursorColumn = 0, cursorRow = 0;
  uint8_t cursorStart = 6, cursorEnd = 7;

  // Keyboard buffer.
  std::deque<Key> keys;

  // Timer: tick n falls due at epochNs + n * 65536 / 1193181 s.
  int64_t epochNs = 0;
  int64_t ticks = 0;  // ticks taken, brought up to date by every service call
  bool inInterrupt = false;
  int64_t interruptTimeNs = 0;  // the due time of the tick being run
  std::array<FarPtr, 256> vectors{};
  std::vector<ProgramRoutine> routines;  // routine k lives at segment 1000h + k

  // Speaker.
  int speakerHz = 0;
  std::vector<SpeakerEvent> speakerLog;

  // Mouse driver.
  MouseState mouse;

  // DOS.
  bool extendedBreak = true;

  // Heap. The blocks handed out are owned here, so that a run stopped while a pop-up holds a
  // screen copy gives its memory back with the machine.
  int32_t heapFree = 0;
  std::vector<std::unique_ptr<uint8_t[]>> heapBlocks;
  int allocationsToFail = 0;  // tests: make the next allocations fail although memory is free

  // Console services.
  ConsoleState console;

  // The key script's typist.
  TypistState typist;

  // Whether the host shows the screen: false while a terminal too small for it shows a message
  // in its place. A key script waits meanwhile, since nobody could follow it.
  bool screenShown = true;

  Refusal refusal;

  // What the program wrote to the debugging port (debug_port.h).
  RegisterRecord registers;

  // Set from a signal handler (through RequestStop) to end the machine at the next service call.
  volatile int stopSignal = 0;
};

// The machine in use.
Machine& M();

// Starts a fresh machine on the given host: blank screen in light grey on black, the video mode
// of the options, the default INT 1Ch routine, the heap budget, then the console start-up.
void Boot(const Options& options, Host& host);

// Ends the routine being run: thrown by EndProgram (console.h) with the exit code.
struct ProgramEnded {
  int exitCode = 0;
};

#if !defined(__cpp_exceptions)
// A build without exceptions (the page) has nothing to throw: its host ends the run where
// EndProgram is called, and drops the routine's frames without unwinding them.
[[noreturn]] void EndRunHere(int exitCode);
#endif

// Thrown when a signal from outside (SIGTERM, SIGHUP, SIGINT) asked the machine to stop.
struct MachineStopped {
  int signal = 0;
};

// Entry of every service: ends the machine when a stop was requested, runs due timer ticks.
void Service();

// Machine time now; inside the INT 1Ch routine, the due time of its tick.
int64_t NowNs();

// Sleeps until deadlineNs or input (see Host::Wait), then runs due ticks.
void WaitFor(int64_t deadlineNs, bool wakeOnInput);

// The due time of the next timer tick that can have an effect; kForever while none can.
int64_t NextTickNs();

// The BIOS's tick count since boot, from the clock: right whenever it is read, whether the ticks
// were run or only counted.
int64_t TimerTicks();

// Async-signal-safe: asks the machine to stop at its next service call.
void RequestStop(int signal);

// Input from the host.
void PushKey(Key key);
void PushMouse(int x, int y, int buttons);  // driver units and held-button mask
// The driver's state moved, by the user (PushMouse) or a key script's own hand: a change, when
// it is one, that the program is to see (MouseState::changes). Nothing without a driver.
void SetMouseState(int x, int y, int buttons);

}  // namespace pc
