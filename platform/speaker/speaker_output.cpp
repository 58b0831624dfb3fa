#include "platform/speaker/speaker_output.h"

#include <string>

#include "platform/speaker/speaker_device.h"
#include "platform/speaker/speaker_pulse.h"
#include "platform/speaker/speaker_sdl.h"
#include "platform/speaker/speaker_wav.h"

namespace pc {
namespace {

class SoundCardAndFile : public SpeakerOutput {
 public:
  SoundCardAndFile(std::unique_ptr<SpeakerDevice> device, std::unique_ptr<SpeakerWavRecorder> wav)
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
      if (device_->Finish(endNs)) {
        device_.reset();
      } else {
        // Its worker still waits for the sound server: left to end with the process.
        (void)device_.release();
      }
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
  std::unique_ptr<SpeakerDevice> device_;
  std::unique_ptr<SpeakerWavRecorder> wav_;
  std::string recordingError_;  // after Close
};

// A file name as a message shows it, as the option errors show a value: one line of ASCII,
// whatever the name holds (control characters, C1 among them, and bytes above 7Fh escaped,
// backslash doubled), and cut after kShownChars characters so that a huge name gives a short
// message. Longer than for an option: a path of a few folders is seldom under 64.
std::string Printable(const std::string& name) {
  constexpr size_t kShownChars = 200;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    std::string piece;
    switch (c) {
      case '\n':
        piece = "\\n";
        break;
      case '\t':
        piece = "\\t";
        break;
      case '\r':
        piece = "\\r";
        break;
      case '\\':
        piece = "\\\\";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          piece = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        } else {
          piece = std::string(1, ch);
        }
    }
    if (shown.size() + piece.size() > kShownChars) {
      return shown + "...";
    }
    shown += piece;
  }
  return shown;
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
  // The device is opened by the first tone, on a thread of its own.
  std::unique_ptr<SpeakerDevice> device;
  if (!mute) {
    device = std::make_unique<SpeakerDevice>(startNs,
                                             FirstThatOpens(PulseAudioStream(), SdlAudioStream()));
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
