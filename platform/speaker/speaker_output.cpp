/*
 * Sends each speaker change, with its time stamp, to the sound card, to a WAV recorder, to both or
 * to neither. The opening function makes the recorder first and gives up if its file cannot be
 * opened, then makes the device, which stays closed until a tone comes. Closing ends the device
 * first and the recorder second, under one deadline, and keeps the recorder's error so that it can
 * still be read afterwards.
 */
#include "platform/speaker/speaker_output.h"

#include <string>

#include "platform/pc/options.h"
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

  // Either pointer may be null: the device when muted, the recorder without a path, and both after
  // Close, when a change does nothing.
  void Change(int64_t atNs, int hz) override {
    if (device_) {
      device_->Change(atNs, hz);
    }
    if (wav_) {
      wav_->Change(atNs, hz);
    }
  }

  void Close(int64_t endNs, std::chrono::steady_clock::time_point until) override {
    if (device_) {
      // Finish waits at most 300 ms for the sound and 200 ms for the worker, so of the default
      // 1000 ms about 500 are left to the recorder.
      if (device_->Finish(endNs, std::chrono::milliseconds(200), until)) {
        device_.reset();
      } else {
        // Its worker still waits for the sound server: left to end with the process.
        (void)device_.release();
      }
    }
    if (wav_) {
      wav_->Close(endNs, until);
      // Copied before the reset below destroys the recorder that holds the reason.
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
      error = "calculadora: grabacion del altavoz: " + PrintablePath(wavPath) + ": " + reason;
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
  // With an empty path no file is opened, so this second call cannot return null.
  return output ? std::move(output) : OpenSpeakerOutput(mute, "", startNs, error);
}

}  // namespace pc
