// The speaker's synthesizer and clock map, for the page's audio worklet (web/speaker-worklet.js).
// They are part of the program's module: the worklet makes an instance of its own of that
// module on the browser's audio thread and calls only these functions, which touch nothing of
// the machine. The worklet knows no machine clock: each change arrives stamped with the
// machine time at which it was sent, and that stamp stands for the time of the render block
// that takes it in.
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
bool gMapped = false;  // the clock has had a change's stamp since it was made
std::array<float, kBlockSamples> gBlock;

int64_t Ns(double ms) {
  return static_cast<int64_t>(std::llround(ms * 1e6));
}

}  // namespace

extern "C" {

// Made by the linker: the module's static constructors, the allocator's among them.
void __wasm_call_ctors();

// The worklet's instance of the module starts here, once: no loader ran its constructors.
void speaker_start() {
  __wasm_call_ctors();
  gSynth = new pc::SpeakerSynth();
  gClock = new pc::SpeakerClock(kLatencySamples);
}

// After the audio context stood suspended: the device's clock stood still while the machine's
// went on, so the map from one to the other is taken afresh from the next change.
void speaker_resync() {
  delete gClock;
  gClock = new pc::SpeakerClock(kLatencySamples);
  gMapped = false;
}

// A change at machine time atMs, sent at sentMs (both in ms). Returns the sample it plays at.
// The map is read from the first change of a tune (the speaker quiet before it) and kept for
// the rest, moving only later where a change would already be rendered: an audio thread that
// renders behind for a while (WebKit's, at first) takes the tune's changes late, and a map
// taken afresh from them would place them before the ones already placed, which would then be
// lost.
double speaker_change(double sentMs, double atMs, int hz) {
  const int64_t position = gSynth->Position();
  if (!gMapped || gSynth->Quiet()) {
    gClock->Callback(position, Ns(sentMs), true);
    gMapped = true;
  }
  const int64_t sample = gClock->SampleFor(Ns(atMs), position);
  gSynth->Schedule(sample, hz);
  return static_cast<double>(sample);
}

// Renders the next block; returns where its samples are.
float* speaker_render() {
  gSynth->Render(std::span<float>(gBlock));
  return gBlock.data();
}

int speaker_quiet() {
  return gSynth->Quiet() ? 1 : 0;
}

// The next sample to be rendered.
double speaker_position() {
  return static_cast<double>(gSynth->Position());
}

// The worklet calls the functions above through the module's function table (the names of
// the module's exports are shortened at build time): the page asks here for their places in
// it, in the order start, resync, change, render, quiet, position.
EMSCRIPTEN_KEEPALIVE intptr_t speaker_function(int i) {
  const intptr_t functions[] = {
      reinterpret_cast<intptr_t>(&speaker_start),  reinterpret_cast<intptr_t>(&speaker_resync),
      reinterpret_cast<intptr_t>(&speaker_change), reinterpret_cast<intptr_t>(&speaker_render),
      reinterpret_cast<intptr_t>(&speaker_quiet),  reinterpret_cast<intptr_t>(&speaker_position)};
  return i >= 0 && i < 6 ? functions[i] : 0;
}

}  // extern "C"
