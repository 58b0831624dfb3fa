#include "platform/speaker/speaker_sdl.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstring>

#include "platform/speaker/shared_library.h"

namespace pc {
namespace {

void DiscardSdlLog(void*, int, SDL_LogPriority, const char*) {}

void DiscardAlsaError(const char*, int, const char*, int, const char*, ...) {}

// libasound reports a missing card or device on stderr by itself, whatever SDL's log does, and
// the text would land on the screen. The library is kept loaded for good, so the handler stays
// in place however often SDL loads and unloads it.
void SilenceAlsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  int (*setErrorHandler)(ErrorHandler) = nullptr;
  if (alsa != nullptr && FindFunction(alsa, "snd_lib_error_set_handler", setErrorHandler)) {
    setErrorHandler(DiscardAlsaError);
  }
}

// The few functions of SDL2 the speaker uses, from the library loaded at run time.
struct Sdl {
  decltype(&SDL_SetHint) setHint = nullptr;
  decltype(&SDL_LogSetOutputFunction) logSetOutputFunction = nullptr;
  decltype(&SDL_InitSubSystem) initSubSystem = nullptr;
  decltype(&SDL_GetCurrentAudioDriver) getCurrentAudioDriver = nullptr;
  decltype(&SDL_OpenAudioDevice) openAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) pauseAudioDevice = nullptr;
  decltype(&SDL_GetAudioDeviceStatus) audioDeviceStatus = nullptr;
  decltype(&SDL_CloseAudioDevice) closeAudioDevice = nullptr;
};

// Loads SDL2 and starts its audio, once; null when either fails, or when the only driver is
// one that plays nothing. The audio subsystem is never shut down, not even when it failed:
// that waits for SDL's device-watching threads (ALSA's sleeps a tenth of a second), and the
// process's end does it all.
const Sdl* LoadSdl() {
  static const Sdl* const sdl = []() -> const Sdl* {
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      return nullptr;
    }
    static Sdl s;
    if (!FindFunction(library, "SDL_SetHint", s.setHint) ||
        !FindFunction(library, "SDL_LogSetOutputFunction", s.logSetOutputFunction) ||
        !FindFunction(library, "SDL_InitSubSystem", s.initSubSystem) ||
        !FindFunction(library, "SDL_GetCurrentAudioDriver", s.getCurrentAudioDriver) ||
        !FindFunction(library, "SDL_OpenAudioDevice", s.openAudioDevice) ||
        !FindFunction(library, "SDL_PauseAudioDevice", s.pauseAudioDevice) ||
        !FindFunction(library, "SDL_GetAudioDeviceStatus", s.audioDeviceStatus) ||
        !FindFunction(library, "SDL_CloseAudioDevice", s.closeAudioDevice)) {
      return nullptr;
    }
    // The program's own handlers deal with the signals, and the terminal is the screen: SDL
    // must neither catch signals nor print.
    s.setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    s.logSetOutputFunction(DiscardSdlLog, nullptr);
    SilenceAlsa();
    if (s.initSubSystem(SDL_INIT_AUDIO) != 0) {
      return nullptr;
    }
    // The dummy driver plays nothing and the disk driver writes a file of its own: no device.
    const char* driver = s.getCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "dummy") == 0 ||
        std::strcmp(driver, "disk") == 0) {
      return nullptr;
    }
    return &s;
  }();
  return sdl;
}

class SdlStream final : public AudioStream {
 public:
  ~SdlStream() override { Close(); }

  bool Open(Fill fill, Lost lost, int& blockSamples) override {
    sdl_ = LoadSdl();
    if (sdl_ == nullptr) {
      return false;
    }
    fill_ = std::move(fill);
    lost_ = std::move(lost);
    lostTold_ = false;
    SDL_AudioSpec want{};
    want.freq = kSpeakerSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kBlockSamples;
    want.callback = &SdlStream::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device takes, so the callback always
    // renders the synthesizer's own format and rate.
    device_ = sdl_->openAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      return false;
    }
    blockSamples = have.samples;
    return true;
  }

  void Start() override {
    if (device_ != 0) {
      sdl_->pauseAudioDevice(device_, 0);
    }
  }

  void Close() override {
    if (device_ != 0) {
      // Waits for a callback under way to finish.
      sdl_->closeAudioDevice(device_);
      device_ = 0;
    }
  }

 private:
  // 21 ms a block: a tone starts that much after its time, unnoticed, and the sound library
  // and the sound server wake half as often as with 512 (measured with PulseAudio: 204 instead
  // of 394 wake-ups a second while the tune plays, 1.0% of a core instead of 2.5%; 2048 saves
  // no more CPU).
  static constexpr int kBlockSamples = 1024;

  // On SDL's audio thread. A device that went away (unplugged, its sound server gone) is
  // stopped, but SDL goes on asking for samples at its pace, and drops them.
  static void Callback(void* self, Uint8* stream, int bytes) {
    auto* s = static_cast<SdlStream*>(self);
    if (!s->lostTold_ && s->sdl_->audioDeviceStatus(s->device_) == SDL_AUDIO_STOPPED) {
      s->lostTold_ = true;
      s->lost_();
    }
    s->fill_(
        std::span<int16_t>(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 2));
  }

  const Sdl* sdl_ = nullptr;
  Fill fill_;
  Lost lost_;
  bool lostTold_ = false;  // SDL's audio thread's own while the device is open
  SDL_AudioDeviceID device_ = 0;
};

}  // namespace

std::unique_ptr<AudioStream> SdlAudioStream() {
  return std::make_unique<SdlStream>();
}

}  // namespace pc
