#include "platform/speaker/speaker_output.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/speaker/speaker_clock.h"
#include "platform/speaker/speaker_synth.h"
#include "platform/speaker/speaker_wav.h"

namespace pc {
namespace {

// A small block keeps the latency low; a tone of the speaker costs next to nothing to render.
constexpr int kDeviceBlockSamples = 512;
// Slack for the callback thread's jitter on top of one block (see SpeakerClock).
constexpr int kJitterSamples = kSpeakerSampleRate * 5 / 1000;
// Changes waiting for a callback that does not come (a stalled device) are dropped past this,
// all but the newest, which says what the speaker is doing now.
constexpr size_t kMaxWaiting = 4096;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DiscardSdlLog(void*, int, SDL_LogPriority, const char*) {}

void DiscardAlsaError(const char*, int, const char*, int, const char*, ...) {}

// libasound reports a missing card or device on stderr by itself, whatever SDL's log does, and
// the text would land on the screen. ALSA is reached through dlopen so that the program does
// not need it to start; the library is kept loaded for good, so the handler stays in place
// however often SDL loads and unloads it.
void SilenceAlsa() {
  static const bool silenced = [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) {
      return false;
    }
    using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetErrorHandler = int (*)(ErrorHandler);
    void* symbol = dlsym(alsa, "snd_lib_error_set_handler");
    if (symbol == nullptr) {
      return false;
    }
    SetErrorHandler setErrorHandler;
    std::memcpy(&setErrorHandler, &symbol, sizeof symbol);
    setErrorHandler(DiscardAlsaError);
    return true;
  }();
  (void)silenced;
}

// The sound card, fed by SDL's callback thread. The main thread only queues the changes with
// their stamps; the callback places each at its own sample, through the SpeakerClock.
class DeviceSound {
 public:
  // Null when there is no sound device to play on.
  static std::unique_ptr<DeviceSound> Open(int64_t startNs);

  DeviceSound(const DeviceSound&) = delete;
  DeviceSound& operator=(const DeviceSound&) = delete;
  ~DeviceSound();

  void Change(int64_t atNs, int hz);

  // Turns the speaker off at endNs and waits, a moment at most, until the device has played
  // that and the fade after it: closing the stream on a sounding wave would end on a click.
  void Finish(int64_t endNs);

 private:
  struct Stamped {
    int64_t atNs = 0;
    int hz = 0;
  };

  explicit DeviceSound(int64_t startNs);
  static void Callback(void* self, Uint8* stream, int bytes);
  void Fill(std::span<int16_t> out);

  const int64_t startNs_;
  const int64_t openedSteadyNs_;  // the steady clock when the machine clock read startNs
  SDL_AudioDeviceID device_ = 0;
  int64_t blockSamples_ = kDeviceBlockSamples;  // what the callback is asked for at a time

  std::mutex mutex_;
  std::vector<Stamped> waiting_;  // guarded by mutex_
  // The main thread's: changes queued and not dropped, and the last one's tone.
  uint64_t posted_ = 0;
  int postedHz_ = 0;

  // Written by the callback: its count of changes placed, and the samples rendered since the
  // speaker last fell quiet (stored before the count, so that reading the count first gives
  // a quiet figure no older than it).
  std::atomic<uint64_t> placed_{0};
  std::atomic<int64_t> quietSamples_{0};

  // The callback thread's own.
  std::vector<Stamped> arrived_;
  SpeakerClock clock_{0};
  SpeakerSynth synth_;
};

DeviceSound::DeviceSound(int64_t startNs) : startNs_(startNs), openedSteadyNs_(SteadyNs()) {
  waiting_.reserve(kMaxWaiting + 1);
  arrived_.reserve(kMaxWaiting + 1);
}

std::unique_ptr<DeviceSound> DeviceSound::Open(int64_t startNs) {
  // The program's own handlers deal with SIGINT and SIGTERM, and the terminal is the screen:
  // SDL must neither catch signals nor print.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_LogSetOutputFunction(DiscardSdlLog, nullptr);
  SilenceAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return nullptr;
  }
  // The dummy driver plays nothing and the disk driver writes a file of its own: no device.
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }

  std::unique_ptr<DeviceSound> sound(new DeviceSound(startNs));
  SDL_AudioSpec want{};
  want.freq = kSpeakerSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kDeviceBlockSamples;
  want.callback = &DeviceSound::Callback;
  want.userdata = sound.get();
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device takes, so the callback always
  // renders the synthesizer's own format and rate.
  sound->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (sound->device_ == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  // The callback does not run before the device is unpaused.
  sound->blockSamples_ = have.samples;
  sound->clock_ = SpeakerClock(sound->blockSamples_ + kJitterSamples);
  SDL_PauseAudioDevice(sound->device_, 0);
  return sound;
}

DeviceSound::~DeviceSound() {
  // Waits for a callback under way to finish.
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void DeviceSound::Change(int64_t atNs, int hz) {
  const std::lock_guard lock(mutex_);
  if (waiting_.size() >= kMaxWaiting) {
    posted_ -= waiting_.size();
    waiting_.clear();
  }
  waiting_.push_back({atNs, hz});
  ++posted_;
  postedHz_ = hz;
}

void DeviceSound::Finish(int64_t endNs) {
  if (posted_ == 0) {
    return;
  }
  if (postedHz_ != 0) {
    Change(endNs, 0);
  }
  // Past the latency and the fade, three blocks of silence: the device's own buffer then
  // holds nothing else, whether SDL drains it on close or drops it.
  const int64_t enough = 3 * blockSamples_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < deadline) {
    if (placed_.load(std::memory_order_acquire) == posted_ &&
        quietSamples_.load(std::memory_order_relaxed) >= enough) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void DeviceSound::Callback(void* self, Uint8* stream, int bytes) {
  static_cast<DeviceSound*>(self)->Fill(
      std::span<int16_t>(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 2));
}

void DeviceSound::Fill(std::span<int16_t> out) {
  const int64_t elapsedNs = SteadyNs() - openedSteadyNs_;
  {
    const std::lock_guard lock(mutex_);
    arrived_.swap(waiting_);
  }
  clock_.Callback(synth_.Position(), elapsedNs, synth_.Quiet() && arrived_.empty());
  for (const Stamped& change : arrived_) {
    synth_.Schedule(clock_.SampleFor(change.atNs - startNs_, synth_.Position()), change.hz);
  }
  synth_.Render(out);
  const int64_t quiet = synth_.Quiet() ? quietSamples_.load(std::memory_order_relaxed) +
                                             static_cast<int64_t>(out.size())
                                       : 0;
  quietSamples_.store(quiet, std::memory_order_relaxed);
  placed_.fetch_add(arrived_.size(), std::memory_order_release);
  arrived_.clear();
}

class SoundCardAndFile : public SpeakerOutput {
 public:
  SoundCardAndFile(std::unique_ptr<DeviceSound> device, std::unique_ptr<SpeakerWavRecorder> wav)
      : device_(std::move(device)), wav_(std::move(wav)) {}

  void Change(int64_t atNs, int hz) override {
    if (device_) {
      device_->Change(atNs, hz);
    }
    if (wav_) {
      wav_->Change(atNs, hz);
    }
  }

  void Close(int64_t endNs) override {
    if (device_) {
      device_->Finish(endNs);
      device_.reset();
    }
    if (wav_) {
      wav_->Close(endNs);
      if (!wav_->Error().empty()) {
        recordingError_ = "calculadora: grabacion del altavoz interrumpida: " + wav_->Error();
      }
      wav_.reset();
    }
  }

  std::string RecordingError() const override {
    if (wav_ && !wav_->Error().empty()) {
      return "calculadora: grabacion del altavoz interrumpida: " + wav_->Error();
    }
    return recordingError_;
  }

 private:
  std::unique_ptr<DeviceSound> device_;
  std::unique_ptr<SpeakerWavRecorder> wav_;
  std::string recordingError_;  // after Close
};

// A name as it can be shown on a terminal: control characters written out.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<SpeakerOutput> OpenSpeakerOutput(bool mute, const std::string& wavPath,
                                                 int64_t startNs, std::string& error,
                                                 std::chrono::milliseconds readerWait) {
  error.clear();
  std::unique_ptr<SpeakerWavRecorder> wav;
  if (!wavPath.empty()) {
    wav = std::make_unique<SpeakerWavRecorder>(startNs);
    const std::string reason = wav->Open(wavPath, readerWait);
    if (!reason.empty()) {
      error = "calculadora: grabacion del altavoz: " + Printable(wavPath) + ": " + reason;
      return nullptr;
    }
  }
  std::unique_ptr<DeviceSound> device;
  if (!mute) {
    device = DeviceSound::Open(startNs);
  }
  return std::make_unique<SoundCardAndFile>(std::move(device), std::move(wav));
}

std::unique_ptr<SpeakerOutput> OpenSpeakerOutput(bool mute, const std::string& wavPath,
                                                 int64_t startNs) {
  std::string error;
  std::unique_ptr<SpeakerOutput> output = OpenSpeakerOutput(mute, wavPath, startNs, error);
  return output ? std::move(output) : OpenSpeakerOutput(mute, "", startNs, error);
}

}  // namespace pc
