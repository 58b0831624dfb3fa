#include "sound/melody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/pc/console.h"
#include "platform/pc/dos.h"
#include "platform/headless/headless.h"

namespace {

using pc::HeadlessMachine;

// Timer tick n after boot falls due at n * 65536 / 1193181 s.
int64_t TickNs(int64_t n) {
  return n * 65536 * 1'000'000'000 / 1193181;
}

// Lets the machine run until tick n has been taken, and not the next one.
void RunToTick(int64_t n) {
  const int64_t waitNs = std::max<int64_t>(0, TickNs(n) - pc::NowNs());
  Delay(static_cast<unsigned>((waitNs + 999'999) / 1'000'000));
}

// What the speaker was left sounding by each of the ticks first..last (0 = silent).
std::vector<int> TonesAfterTicks(const HeadlessMachine& pcm, int64_t first, int64_t last) {
  std::vector<int> tones;
  for (int64_t k = first; k <= last; ++k) {
    int hz = 0;
    for (const pc::SpeakerEvent& e : pcm.SpeakerLog()) {
      if (e.atNs <= TickNs(k)) {
        hz = e.hz;
      }
    }
    tones.push_back(hz);
  }
  return tones;
}

std::vector<int> Repeated(int hz, int ticks) {
  return std::vector<int>(static_cast<size_t>(ticks), hz);
}

std::vector<int> Joined(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// As the program starts: the vector found is kept and the player put on INT 1Ch.
void HookTimerTick() {
  SavedTimerTick = DosGetVector(0x1C);
  DosSetVector(0x1C, AddressOf(TimerTickHandler));
}

const uint8_t kOneNote[] = {3, 44, 0};

TEST(MelodyPlayer, PassesOfAOneEntryTune) {
  struct Case {
    int16_t repeats;
    std::vector<int> tones;  // after ticks 1 to 12
    bool playingAfter;
    int16_t repeatsAfter;
  };
  const std::vector<int> pass = Joined({Repeated(440, 3), {0}});
  const std::vector<int> endless = Joined({pass, pass, pass});
  const Case cases[] = {
      {1, Joined({Repeated(440, 3), Repeated(0, 9)}), false, 1},
      {2, Joined({pass, pass, Repeated(0, 4)}), false, 1},
      {0, endless, true, 0},
      {-5, endless, true, -5},
  };
  for (const Case& c : cases) {
    HeadlessMachine pcm;
    const auto r = pcm.Run([&] {
      HookTimerTick();
      PlayMelody(kOneNote, c.repeats, 1.0);
      RunToTick(12);
    });
    ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
    EXPECT_EQ(TonesAfterTicks(pcm, 1, 12), c.tones) << "repeats " << c.repeats;
    ASSERT_FALSE(pcm.SpeakerLog().empty());
    EXPECT_EQ(pcm.SpeakerLog().front().atNs, TickNs(1)) << "repeats " << c.repeats;
    EXPECT_EQ(MelodyPlaying, c.playingAfter) << "repeats " << c.repeats;
    EXPECT_EQ(MelodyRepeats, c.repeatsAfter) << "repeats " << c.repeats;
  }
}

TEST(MelodyPlayer, AFinishedTuneStopsAgainWhenResumed) {
  HeadlessMachine pcm;
  pcm.Run([] {
    HookTimerTick();
    PlayMelody(kOneNote, 1, 1.0);
    RunToTick(6);
  });
  ASSERT_FALSE(MelodyPlaying);
  EXPECT_EQ(MelodyPosition, 3) << "left on the terminator";
  const size_t changes = pcm.SpeakerLog().size();
  pcm.Run([] {
    ResumeMelody();
    RunToTick(7);
  });
  EXPECT_FALSE(MelodyPlaying);
  EXPECT_EQ(MelodyPosition, 3);
  EXPECT_EQ(pcm.SpeakerLog().size(), changes);
}

TEST(MelodyPlayer, PitchBytes) {
  struct Case {
    uint8_t pitch;
    int hz;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 20}, {255, 2550}};
  for (const Case& c : cases) {
    const uint8_t tune[] = {2, c.pitch, 2, 44, 0};
    HeadlessMachine pcm;
    pcm.Run([&] {
      HookTimerTick();
      PlayMelody(tune, 1, 1.0);
      RunToTick(6);
    });
    EXPECT_EQ(TonesAfterTicks(pcm, 1, 6), Joined({Repeated(c.hz, 2), Repeated(440, 2), {0, 0}}))
        << "pitch " << int{c.pitch};
  }
}

TEST(MelodyPlayer, TempoScalesEveryDuration) {
  struct Case {
    double tempo;
    uint8_t duration;  // of the first entry; the second has 2
    int firstTicks, secondTicks;
  };
  const Case cases[] = {
      {1.0, 3, 3, 2},  {2.0, 3, 6, 4},          {0.5, 3, 2, 1},  // 1.5 and 1.0
      {0.5, 5, 2, 1},                                            // 2.5 goes to the even neighbour
      {0.5, 7, 4, 1},                                            // 3.5 likewise
      {0.0, 3, 1, 1},  // a count of 0 or less lasts one tick
      {-1.0, 3, 1, 1}, {std::nan(""), 3, 1, 1},
  };
  for (const Case& c : cases) {
    const uint8_t tune[] = {c.duration, 44, 2, 66, 0};
    HeadlessMachine pcm;
    pcm.Run([&] {
      HookTimerTick();
      PlayMelody(tune, 1, c.tempo);
      RunToTick(16);
    });
    const int silentTicks = 16 - c.firstTicks - c.secondTicks;
    EXPECT_EQ(TonesAfterTicks(pcm, 1, 16),
              Joined({Repeated(440, c.firstTicks), Repeated(660, c.secondTicks),
                      Repeated(0, silentTicks)}))
        << "tempo " << c.tempo << " duration " << int{c.duration};
  }
}

TEST(MelodyPlayer, ScaledDurationsBeyondTheCountAreHeldAtItsLimit) {
  const uint8_t tune[] = {255, 44, 2, 66, 0};
  struct Case {
    double tempo;
    int64_t tick;  // the tick to look at
    int hz;        // what sounds after it
    int16_t ticksLeft;
  };
  const Case cases[] = {
      // 51000 ticks held at 32767, not wrapped to a negative count that would last one tick.
      {200.0, 1000, 440, 32767 - 1000},
      // -51000 lasts one tick, not wrapped to a wait of thousands.
      {-200.0, 2, 660, -400 - 1},
  };
  for (const Case& c : cases) {
    HeadlessMachine pcm;
    pcm.Run([&] {
      HookTimerTick();
      PlayMelody(tune, 1, c.tempo);
      RunToTick(c.tick);
    });
    EXPECT_EQ(TonesAfterTicks(pcm, c.tick, c.tick), std::vector<int>{c.hz}) << c.tempo;
    EXPECT_EQ(MelodyTicksLeft, c.ticksLeft) << c.tempo;
  }
}

TEST(MelodyPlayer, StopInTheMiddleOfANoteAndResume) {
  const uint8_t tune[] = {6, 44, 3, 66, 0};
  HeadlessMachine pcm;
  int64_t stopNs = 0;
  pcm.Run([&] {
    HookTimerTick();
    PlayMelody(tune, 1, 1.0);
    RunToTick(2);
    Delay(20);
    stopNs = pc::NowNs();
    StopMelody();
  });
  EXPECT_EQ(pc::M().speakerHz, 0);
  ASSERT_FALSE(pcm.SpeakerLog().empty());
  EXPECT_EQ(pcm.SpeakerLog().back().atNs, stopNs) << "silenced at once, not on a tick";
  EXPECT_EQ(MelodyTicksLeft, 4);

  // Paused, nothing counts down.
  pcm.Run([] { RunToTick(10); });
  EXPECT_EQ(MelodyTicksLeft, 4);
  EXPECT_EQ(MelodyPosition, 3);

  // The four ticks left of the note pass in silence; the next entry sounds as usual.
  pcm.Run([] {
    ResumeMelody();
    RunToTick(20);
  });
  EXPECT_EQ(TonesAfterTicks(pcm, 1, 20),
            Joined({Repeated(440, 2), Repeated(0, 8 + 4), Repeated(660, 3), Repeated(0, 3)}));
  EXPECT_FALSE(MelodyPlaying);
}

// Paused, the player asks for no tick: an hour passes in one sleep. Resumed, it steps the tune
// on the same grid of tick times as ever, from the first tick after the resumption.
TEST(MelodyPlayer, PausedItWakesNothingAndResumedItPlaysOnTheTickGrid) {
  const uint8_t tune[] = {3, 44, 3, 66, 0};
  HeadlessMachine pcm;
  int64_t pausedWaits = 0;
  const auto r = pcm.Run([&] {
    HookTimerTick();
    PlayMelody(tune, 0, 1.0);
    StopMelody();
    const int64_t before = pcm.Waits();
    Delay(3'600'000);
    pausedWaits = pcm.Waits() - before;
    ResumeMelody();
    RunToTick(65550);
  });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_EQ(pausedWaits, 1);
  // Tick 65543 fell due just before the hour was up.
  EXPECT_EQ(TonesAfterTicks(pcm, 65543, 65550),
            Joined({{0}, Repeated(440, 3), Repeated(660, 3), {0}}));
  ASSERT_FALSE(pcm.SpeakerLog().empty());
  EXPECT_EQ(pcm.SpeakerLog().front().atNs, TickNs(65544));
  for (const pc::SpeakerEvent& e : pcm.SpeakerLog()) {
    const int64_t n = e.atNs * 1193181 / (65536LL * 1'000'000'000);
    EXPECT_TRUE(e.atNs == TickNs(n) || e.atNs == TickNs(n + 1)) << "off the grid: " << e.atNs;
  }
}

int OtherTickCalls = 0;
void OtherTick() {
  ++OtherTickCalls;
}

TEST(MelodyPlayer, PlayInstallsTheHandlerOnlyOverTheVectorFoundAtStartUp) {
  struct Case {
    const char* holder;
    pc::InterruptRoutine onVector;  // nullptr: the vector found at start-up
    pc::InterruptRoutine expected;  // on the vector afterwards
    std::vector<int> tones;         // after ticks 1 to 4
    int otherCalls;
  };
  const Case cases[] = {
      {"the start-up routine", nullptr, TimerTickHandler, {440, 440, 440, 0}, 0},
      {"the handler", TimerTickHandler, TimerTickHandler, {440, 440, 440, 0}, 0},
      {"another routine", OtherTick, OtherTick, {0, 0, 0, 0}, 4},
  };
  for (const Case& c : cases) {
    HeadlessMachine pcm;
    OtherTickCalls = 0;
    pcm.Run([&] {
      SavedTimerTick = DosGetVector(0x1C);
      if (c.onVector != nullptr) {
        DosSetVector(0x1C, AddressOf(c.onVector));
      }
      PlayMelody(kOneNote, 1, 1.0);
      RunToTick(4);
    });
    EXPECT_EQ(DosGetVector(0x1C), AddressOf(c.expected)) << c.holder;
    EXPECT_EQ(TonesAfterTicks(pcm, 1, 4), c.tones) << c.holder;
    EXPECT_EQ(OtherTickCalls, c.otherCalls) << c.holder;
    if (c.onVector == OtherTick) {
      // Armed, but nothing steps it.
      EXPECT_TRUE(MelodyPlaying);
      EXPECT_EQ(MelodyPosition, 1);
    }
  }
}

TEST(MelodyPlayer, ATuneThatStartsWithTheTerminatorPlaysNothing) {
  static const uint8_t kEmpty[] = {0};
  struct Case {
    int16_t repeats;
    int stopTick;  // 0: plays on
  };
  const Case cases[] = {{1, 1}, {3, 3}, {0, 0}, {-2, 0}};
  for (const Case& c : cases) {
    HeadlessMachine pcm;
    int stoppedAt = 0;
    pcm.Run([&] {
      HookTimerTick();
      PlayMelody(kEmpty, c.repeats, 1.0);
      for (int k = 1; k <= 10 && stoppedAt == 0; ++k) {
        RunToTick(k);
        if (!MelodyPlaying) {
          stoppedAt = k;
        }
      }
    });
    EXPECT_EQ(stoppedAt, c.stopTick) << "repeats " << c.repeats;
    EXPECT_TRUE(pcm.SpeakerLog().empty()) << "repeats " << c.repeats;
    EXPECT_EQ(MelodyPosition, 1) << "repeats " << c.repeats;
  }
}

TEST(MelodyPlayer, ResumedBeforeAnyTuneIsArmedPlaysNothing) {
  HeadlessMachine pcm;
  MelodyTable = nullptr;
  const auto r = pcm.Run([] {
    HookTimerTick();
    ResumeMelody();
    RunToTick(5);
  });
  EXPECT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_TRUE(pcm.SpeakerLog().empty());
}

TEST(MelodyPlayer, RestoreTimerTickSilencesAndGivesTheVectorBack) {
  const uint8_t tune[] = {4, 44, 0};
  HeadlessMachine pcm;
  pcm.Run([&] {
    HookTimerTick();
    PlayMelody(tune, 0, 1.0);
    RunToTick(2);
    RestoreTimerTick();
  });
  EXPECT_EQ(DosGetVector(0x1C), pc::BiosTimerTickAddress());
  EXPECT_EQ(pc::M().speakerHz, 0);
  EXPECT_TRUE(MelodyPlaying) << "left as it was";
  const size_t changes = pcm.SpeakerLog().size();
  const int16_t ticksLeft = MelodyTicksLeft;
  pcm.Run([] { RunToTick(20); });
  EXPECT_EQ(pcm.SpeakerLog().size(), changes) << "nothing steps the tune any more";
  EXPECT_EQ(MelodyTicksLeft, ticksLeft);
}

// A machine on which switching the speaker off takes until the next tick falls due, as it may
// on the real clock.
class SlowSpeakerMachine : public HeadlessMachine {
 public:
  bool slowOff = false;
  void SpeakerChanged(int64_t atNs, int hz) override {
    if (slowOff && hz == 0) {
      slowOff = false;
      Wait(atNs + TickNs(1), false);
    }
  }
};

TEST(MelodyPlayer, NoTickSoundsAToneAfterRestoreTimerTick) {
  const uint8_t tune[] = {1, 44, 1, 66, 0};
  SlowSpeakerMachine pcm;
  const auto r = pcm.Run([&] {
    HookTimerTick();
    PlayMelody(tune, 0, 1.0);
    RunToTick(1);
    pcm.slowOff = true;
    RestoreTimerTick();
  });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_EQ(pc::M().speakerHz, 0);
  pcm.Run([] { RunToTick(5); });
  EXPECT_EQ(pc::M().speakerHz, 0);
  EXPECT_EQ(DosGetVector(0x1C), pc::BiosTimerTickAddress());
}

// The built-in tune, endless as the program plays it: every entry for its own ticks, a silent
// tick, and the first note again on tick 522.
TEST(MelodyPlayer, BuiltInTunePassByPass) {
  std::vector<int> pass;
  for (int at = 0; TuneTable[at] != 0; at += 2) {
    const auto more = Repeated(TuneTable[at + 1] * 10, TuneTable[at]);
    pass.insert(pass.end(), more.begin(), more.end());
  }
  pass.push_back(0);
  ASSERT_EQ(pass.size(), 521u);
  HeadlessMachine pcm;
  pcm.Run([] {
    HookTimerTick();
    PlayMelody(TuneTable, 0, 1.0);
    RunToTick(2 * 521);
  });
  EXPECT_EQ(TonesAfterTicks(pcm, 1, 521), pass);
  EXPECT_EQ(TonesAfterTicks(pcm, 522, 2 * 521), pass);
  EXPECT_TRUE(MelodyPlaying);
}

}  // namespace
