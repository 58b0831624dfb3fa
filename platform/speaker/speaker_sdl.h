// The sound card through SDL2, which is loaded when the first tone comes, not linked: a
// program started muted, or that never sounds, never maps it, nor the many libraries it pulls
// in. With no SDL2 installed the speaker is silent.
#pragma once

#include <memory>

#include "platform/speaker/speaker_device.h"

namespace pc {

std::unique_ptr<AudioStream> SdlAudioStream();

}  // namespace pc
