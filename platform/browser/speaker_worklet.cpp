// The speaker's synthesizer and clock map as a module of their own, for the page's audio
// worklet (web/speaker-worklet.js), which runs on the browser's audio thread and knows no
// machine clock: each change arrives stamped with the machine time at which it was sent, and
// that stamp stands for the time of the render block that takes it in.
#include <emscripten.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "platform/speaker/speaker_clock.h"
#include "platform/speaker/speaker_synth.h"

namespace {

// One render block of Web Audio.
constexpr int kBlockSamples = 128;
// Behind the worklet's demand: one block, plus slack for the main thread and the message's
// trip to the audio thread.
constexpr int64_t kLatencySamples = kBlockSamples + pc::kSpeakerSampleRate * 10 / 1000;

pc::SpeakerSynth* gSynth = nullptr;
pc::SpeakerClock* gClock = nullptr;
std::array<float, kBlockSamples> gBlock;

int64_t Ns(double ms) {
  return static_cast<int64_t>(std::llround(ms * 1e6));
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void speaker_start() {
  delete gSynth;
  delete gClock;
  gSynth = new pc::SpeakerSynth();
  gClock = new pc::SpeakerClock(kLatencySamples);
}

// After the audio context stood suspended: the device's clock stood still while the machine's
// went on, so the map from one to the other is taken afresh from the next change.
EMSCRIPTEN_KEEPALIVE void speaker_resync() {
  delete gClock;
  gClock = new pc::SpeakerClock(kLatencySamples);
}

// A change at machine time atMs, sent at sentMs (both in ms). Returns the sample it plays at.
EMSCRIPTEN_KEEPALIVE double speaker_change(double sentMs, double atMs, int hz) {
  const int64_t position = gSynth->Position();
  gClock->Callback(position, Ns(sentMs), gSynth->Quiet());
  const int64_t sample = gClock->SampleFor(Ns(atMs), position);
  gSynth->Schedule(sample, hz);
  return static_cast<double>(sample);
}

// Renders the next block; returns where its samples are.
EMSCRIPTEN_KEEPALIVE float* speaker_render() {
  gSynth->Render(std::span<float>(gBlock));
  return gBlock.data();
}

EMSCRIPTEN_KEEPALIVE int speaker_quiet() {
  return gSynth->Quiet() ? 1 : 0;
}

// The next sample to be rendered.
EMSCRIPTEN_KEEPALIVE double speaker_position() {
  return static_cast<double>(gSynth->Position());
}

}  // extern "C"
