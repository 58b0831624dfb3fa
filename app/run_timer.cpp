#include "app/run_timer.h"

#include <string>

#include "platform/pc/console.h"
#include "platform/pc/dos.h"

double RunStartTime = 0.0;
bool RunTimerStarted = false;

namespace {

constexpr double kSecondsPerDay = 86400.0;

double TimeOfDaySeconds() {
  const DosTime t = DosGetTime();
  const long whole = t.hour * 3600L + t.minute * 60L + t.second;
  return static_cast<double>(whole) + static_cast<double>(t.hundredths) / 100.0;
}

void WriteTwoDigits(int32_t value) {
  const std::string text = IntegerToText(value);
  if (text.size() == 1) {
    Write("0");
  }
  Write(text);
}

}  // namespace

void StartRunTimer() {
  RunStartTime = TimeOfDaySeconds();
  RunTimerStarted = true;
}

void ShowElapsedTime() {
  if (!RunTimerStarted) {
    return;
  }
  double elapsed = TimeOfDaySeconds() - RunStartTime;
  // Both readings are times of day: a run that passed midnight comes out a day short.
  if (elapsed < 0) {
    elapsed += kSecondsPerDay;
  }
  // Rounded on the text, so that the hundredths and the seconds always agree.
  const std::string text = RealToText(elapsed, 2);
  const size_t point = text.find('.');
  const std::string hundredths = text.substr(point + 1, 2);
  int errorPosition = 0;
  const int32_t n = TextToInteger(text.substr(0, point), errorPosition);

  Write(" Tiempo Transcurrido: ");
  const int32_t totalMinutes = n / 60;
  int32_t hours = totalMinutes / 60;
  if (hours > 23) {
    hours = 0;
  }
  WriteTwoDigits(hours);
  Write(":");
  WriteTwoDigits(totalMinutes % 60);
  Write(":");
  WriteTwoDigits(n % 60);
  Write(".");
  Write(hundredths);
}
