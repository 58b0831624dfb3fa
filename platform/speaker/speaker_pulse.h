// The sound card through the PulseAudio client library (a PulseAudio or PipeWire server, as
// most desktops have), loaded at run time by the first tone like SDL2, and tried before it.
//
// Asked for directly, the server is told how the speaker plays: a buffer of four blocks of
// 21 ms, filled a block at a time, so the program wakes about once a block while a tone sounds
// and the server little more (measured with a null sink while the tune plays: the program 0.6%
// of a core and 42 wake-ups a second, the server 0.9% and 95; through SDL2, which has the
// server ask for a fifth of a block at a time, 1.8% and 204, and 4.4% and 746). The tones come
// 85 ms after their time, well inside what is heard as at once.
// No server is ever started for the program: with none running, the open fails at once. A
// server that goes away while the stream plays fails the stream, and the device is told.
#pragma once

#include <memory>

#include "platform/speaker/speaker_device.h"

namespace pc {

std::unique_ptr<AudioStream> PulseAudioStream();

// The first stream of the two that opens; the second is tried only when the first has no
// device to play on. A first that never opened is not asked again; one that did is asked
// first every time (its sound server may come back).
std::unique_ptr<AudioStream> FirstThatOpens(std::unique_ptr<AudioStream> first,
                                            std::unique_ptr<AudioStream> second);

}  // namespace pc
