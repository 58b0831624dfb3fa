#include "platform/pc/dos.h"

namespace pc {
namespace {

void DoNothing() {}

// Routines of the program live at segment 1000h + k, offset 0, in the order first asked for.
constexpr uint16_t kRoutineSegmentBase = 0x1000;

// The routine of the program at a far address, or nullptr for any other address.
ProgramRoutine* RoutineAt(FarPtr v) {
  if (v.offset == 0 && v.segment >= kRoutineSegmentBase) {
    const size_t k = v.segment - kRoutineSegmentBase;
    if (k < M().routines.size()) {
      return &M().routines[k];
    }
  }
  return nullptr;
}

}  // namespace

FarPtr BiosTimerTickAddress() {
  return FarPtr{0xF000, 0xFEA5};
}

void CallInterrupt(uint8_t number) {
  if (const ProgramRoutine* r = RoutineAt(M().vectors[number])) {
    r->run();
    return;
  }
  DoNothing();  // the BIOS's own routine, or nothing at all: an IRET
}

bool TimerTickHasWork() {
  const ProgramRoutine* r = RoutineAt(M().vectors[0x1C]);
  return r != nullptr && !r->idle;
}

}  // namespace pc

DosVersionInfo DosGetVersion() {
  pc::Service();
  return {pc::M().options.dosVersion.major, pc::M().options.dosVersion.minor};
}

namespace {

// Day of the week of a Gregorian date, 0 = Sunday (Sakamoto's method).
int DayOfWeek(int y, int m, int d) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) {
    y -= 1;
  }
  return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

}  // namespace

DosDate DosGetDate() {
  pc::Service();
  const auto& o = pc::M().options;
  if (o.fixedDate) {
    return {static_cast<uint16_t>(o.year), static_cast<uint8_t>(o.month),
            static_cast<uint8_t>(o.day), static_cast<uint8_t>(DayOfWeek(o.year, o.month, o.day))};
  }
  const pc::LocalDateTime now = pc::M().host->LocalNow();
  return {static_cast<uint16_t>(now.year), static_cast<uint8_t>(now.month),
          static_cast<uint8_t>(now.day), static_cast<uint8_t>(now.dayOfWeek)};
}

DosTime DosGetTime() {
  pc::Service();
  const pc::LocalDateTime now = pc::M().host->LocalNow();
  return {static_cast<uint8_t>(now.hour), static_cast<uint8_t>(now.minute),
          static_cast<uint8_t>(now.second), static_cast<uint8_t>(now.hundredths)};
}

void TellRefusal(bool dosVersion, bool date) {
  const DosDate today = DosGetDate();
  pc::Refusal& r = pc::M().refusal;
  r.dosVersion = dosVersion;
  r.date = date;
  r.year = today.year;
  r.month = today.month;
  r.day = today.day;
}

bool DosGetExtendedBreak() {
  pc::Service();
  return pc::M().extendedBreak;
}

void DosSetExtendedBreak(bool on) {
  pc::Service();
  pc::M().extendedBreak = on;
}

pc::FarPtr DosGetVector(uint8_t number) {
  pc::Service();
  return pc::M().vectors[number];
}

void DosSetVector(uint8_t number, pc::FarPtr address) {
  pc::Service();
  pc::M().vectors[number] = address;
}

pc::FarPtr AddressOf(pc::InterruptRoutine routine) {
  auto& routines = pc::M().routines;
  size_t k = 0;
  while (k < routines.size() && routines[k].run != routine) {
    ++k;
  }
  if (k == routines.size()) {
    routines.push_back({routine, false});
  }
  return pc::FarPtr{static_cast<uint16_t>(pc::kRoutineSegmentBase + k), 0};
}

void SetTickRoutineIdle(pc::InterruptRoutine routine, bool idle) {
  // The ticks due so far are taken as the routine's old word said.
  pc::Service();
  const pc::FarPtr at = AddressOf(routine);
  pc::M().routines[at.segment - pc::kRoutineSegmentBase].idle = idle;
}
