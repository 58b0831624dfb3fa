/*
 * Plays 16-bit mono samples through the PulseAudio client library, loaded at run time, and can
 * fall back on a second stream when the first does not open. Opening starts a threaded main loop,
 * connects a context and then a corked stream, and waits for each to be ready. Start renders what
 * is already due and uncorks, after which the loop's thread pulls samples through the write
 * callback. The state callbacks wake the waits while opening and report a loss afterwards. Close
 * releases whatever had been made, in reverse order.
 */
#include "platform/speaker/speaker_pulse.h"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <vector>

#include "platform/speaker/shared_library.h"
#include "platform/speaker/speaker_synth.h"

namespace pc {
namespace {

// The functions of the client library the speaker uses, from the library loaded at run time.
struct Pulse {
  // decltype takes the exact type from the header without using the function, so calls are
  // type-checked and the program needs no linking against the library.
  decltype(&pa_threaded_mainloop_new) mainloopNew = nullptr;
  decltype(&pa_threaded_mainloop_free) mainloopFree = nullptr;
  decltype(&pa_threaded_mainloop_start) mainloopStart = nullptr;
  decltype(&pa_threaded_mainloop_stop) mainloopStop = nullptr;
  decltype(&pa_threaded_mainloop_lock) lock = nullptr;
  decltype(&pa_threaded_mainloop_unlock) unlock = nullptr;
  decltype(&pa_threaded_mainloop_wait) wait = nullptr;
  decltype(&pa_threaded_mainloop_signal) signal = nullptr;
  decltype(&pa_threaded_mainloop_get_api) mainloopApi = nullptr;
  decltype(&pa_context_new) contextNew = nullptr;
  decltype(&pa_context_set_state_callback) contextSetStateCallback = nullptr;
  decltype(&pa_context_connect) contextConnect = nullptr;
  decltype(&pa_context_get_state) contextState = nullptr;
  decltype(&pa_context_disconnect) contextDisconnect = nullptr;
  decltype(&pa_context_unref) contextUnref = nullptr;
  decltype(&pa_stream_new) streamNew = nullptr;
  decltype(&pa_stream_set_state_callback) streamSetStateCallback = nullptr;
  decltype(&pa_stream_set_write_callback) streamSetWriteCallback = nullptr;
  decltype(&pa_stream_connect_playback) streamConnect = nullptr;
  decltype(&pa_stream_get_state) streamState = nullptr;
  decltype(&pa_stream_writable_size) streamWritable = nullptr;
  decltype(&pa_stream_write) streamWrite = nullptr;
  decltype(&pa_stream_cork) streamCork = nullptr;
  decltype(&pa_stream_disconnect) streamDisconnect = nullptr;
  decltype(&pa_stream_unref) streamUnref = nullptr;
  decltype(&pa_operation_unref) operationUnref = nullptr;
};

// Loads the client library, once; null when it is missing.
const Pulse* LoadPulse() {
  // A local static is initialized once even with several threads calling. A failed load is
  // remembered too: later openings get null without another dlopen.
  static const Pulse* const pulse = []() -> const Pulse* {
    // RTLD_NOW resolves the library's symbols here, so one that cannot be resolved fails the load
    // and not a later call. The handle is not closed, which keeps the pointers valid until the
    // process ends.
    void* library = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      return nullptr;
    }
    static Pulse p;
    // The chain stops at the first missing name, and a table filled only in part is not handed
    // out: whoever gets a table may call through it unchecked.
    const bool found =
        FindFunction(library, "pa_threaded_mainloop_new", p.mainloopNew) &&
        FindFunction(library, "pa_threaded_mainloop_free", p.mainloopFree) &&
        FindFunction(library, "pa_threaded_mainloop_start", p.mainloopStart) &&
        FindFunction(library, "pa_threaded_mainloop_stop", p.mainloopStop) &&
        FindFunction(library, "pa_threaded_mainloop_lock", p.lock) &&
        FindFunction(library, "pa_threaded_mainloop_unlock", p.unlock) &&
        FindFunction(library, "pa_threaded_mainloop_wait", p.wait) &&
        FindFunction(library, "pa_threaded_mainloop_signal", p.signal) &&
        FindFunction(library, "pa_threaded_mainloop_get_api", p.mainloopApi) &&
        FindFunction(library, "pa_context_new", p.contextNew) &&
        FindFunction(library, "pa_context_set_state_callback", p.contextSetStateCallback) &&
        FindFunction(library, "pa_context_connect", p.contextConnect) &&
        FindFunction(library, "pa_context_get_state", p.contextState) &&
        FindFunction(library, "pa_context_disconnect", p.contextDisconnect) &&
        FindFunction(library, "pa_context_unref", p.contextUnref) &&
        FindFunction(library, "pa_stream_new", p.streamNew) &&
        FindFunction(library, "pa_stream_set_state_callback", p.streamSetStateCallback) &&
        FindFunction(library, "pa_stream_set_write_callback", p.streamSetWriteCallback) &&
        FindFunction(library, "pa_stream_connect_playback", p.streamConnect) &&
        FindFunction(library, "pa_stream_get_state", p.streamState) &&
        FindFunction(library, "pa_stream_writable_size", p.streamWritable) &&
        FindFunction(library, "pa_stream_write", p.streamWrite) &&
        FindFunction(library, "pa_stream_cork", p.streamCork) &&
        FindFunction(library, "pa_stream_disconnect", p.streamDisconnect) &&
        FindFunction(library, "pa_stream_unref", p.streamUnref) &&
        FindFunction(library, "pa_operation_unref", p.operationUnref);
    return found ? &p : nullptr;
  }();
  return pulse;
}

class PulseStream final : public AudioStream {
 public:
  ~PulseStream() override { Close(); }

  bool Open(Fill fill, Lost lost, int& blockSamples) override {
    pa_ = LoadPulse();
    if (pa_ == nullptr) {
      return false;
    }
    // Set before the loop's thread exists, so its callbacks find these members ready without a
    // lock here.
    fill_ = std::move(fill);
    lost_ = std::move(lost);
    started_ = false;
    open_ = false;
    loop_ = pa_->mainloopNew();
    if (loop_ == nullptr) {
      return false;
    }
    context_ = pa_->contextNew(pa_->mainloopApi(loop_), "calculadora");
    if (context_ == nullptr) {
      Close();
      return false;
    }
    pa_->contextSetStateCallback(context_, &PulseStream::ContextChanged, this);
    // Never a server started for the program: none running is no device.
    if (pa_->contextConnect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_->mainloopStart(loop_) < 0) {
      Close();
      return false;
    }
    // Tells Close that there is a thread to lock against and to stop. The failures above leave it
    // false.
    running_ = true;
    // Held from reading a state to waiting on it, so no change slips in between; wait gives the
    // lock up while it sleeps, which lets the loop's thread deliver the change.
    pa_->lock(loop_);
    const bool opened = WaitForContext() && ConnectStream() && WaitForStream();
    // Set before the unlock: a failure right after it is then reported through lost_, while one
    // during the waits only makes Open return false.
    open_ = opened;
    // Released before Close, which joins the loop's thread; that thread needs the lock to finish.
    pa_->unlock(loop_);
    if (!opened) {
      Close();
      return false;
    }
    // SpeakerDevice builds its latency from this, the block plus kJitterSamples.
    blockSamples = kBlockSamples;
    return true;
  }

  void Start() override {
    if (stream_ == nullptr) {
      return;
    }
    pa_->lock(loop_);
    // Requested ignored what came before this, so the amount still due is asked for below.
    started_ = true;
    // What the server asked for while the stream was corked, then the stream plays.
    const size_t writable = pa_->streamWritable(stream_);
    // The library reports an error as the largest size_t, which must not be taken for a byte
    // count.
    if (writable != static_cast<size_t>(-1) && writable > 0) {
      Render(writable);
    }
    // The uncorking is not waited for; dropping the reference does not cancel it.
    if (pa_operation* done = pa_->streamCork(stream_, 0, nullptr, nullptr)) {
      pa_->operationUnref(done);
    }
    pa_->unlock(loop_);
  }

  void Close() override {
    // Without a loop nothing is left to release, and pa_ may be null. This lets the destructor
    // call Close again after a failed or finished opening.
    if (loop_ == nullptr) {
      return;
    }
    if (running_) {
      pa_->lock(loop_);
    }
    if (stream_ != nullptr) {
      // Callbacks are removed before disconnecting, so that an intended end does not come back
      // through Changed as a loss.
      pa_->streamSetWriteCallback(stream_, nullptr, nullptr);
      pa_->streamSetStateCallback(stream_, nullptr, nullptr);
      pa_->streamDisconnect(stream_);
      pa_->streamUnref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_->contextSetStateCallback(context_, nullptr, nullptr);
      pa_->contextDisconnect(context_);
      pa_->contextUnref(context_);
      context_ = nullptr;
    }
    if (running_) {
      pa_->unlock(loop_);
      // Joins the loop's thread: no callback runs after this.
      pa_->mainloopStop(loop_);
      running_ = false;
    }
    pa_->mainloopFree(loop_);
    loop_ = nullptr;
    started_ = false;
    open_ = false;
  }

 private:
  // 21 ms a block, as through SDL2; the server holds four (see the header).
  static constexpr int kBlockSamples = 1024;
  static constexpr uint32_t kBlockBytes = kBlockSamples * sizeof(int16_t);

  // With the loop locked.
  bool WaitForContext() {
    // A signal says only that something changed, so the state is read again after each wake.
    for (;;) {
      const pa_context_state_t state = pa_->contextState(context_);
      if (state == PA_CONTEXT_READY) {
        return true;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) {
        return false;
      }
      pa_->wait(loop_);
    }
  }

  bool ConnectStream() {
    // S16NE is the machine's own byte order, so the int16_t samples go out unconverted.
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<uint32_t>(kSpeakerSampleRate), 1};
    stream_ = pa_->streamNew(context_, "altavoz", &spec, nullptr);
    if (stream_ == nullptr) {
      return false;
    }
    // Both callbacks are in place before the connection starts, so no state change goes by without
    // a signal.
    pa_->streamSetStateCallback(stream_, &PulseStream::StreamChanged, this);
    pa_->streamSetWriteCallback(stream_, &PulseStream::Requested, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // 4 x 2048 = 8192 bytes, or 4096 samples, about 85 ms asked for as the buffer's fill. The
    // fields set to -1 are left to the server.
    attr.tlength = 4 * kBlockBytes;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = kBlockBytes;
    attr.fragsize = static_cast<uint32_t>(-1);
    // Corked, because SpeakerDevice makes its clock and synthesizer only after Open returns; a
    // Fill before that would find no synthesizer.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED);
    // Zero means only that the request was sent; WaitForStream learns whether it succeeded.
    return pa_->streamConnect(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0;
  }

  bool WaitForStream() {
    for (;;) {
      const pa_stream_state_t state = pa_->streamState(stream_);
      if (state == PA_STREAM_READY) {
        return true;
      }
      if (!PA_STREAM_IS_GOOD(state)) {
        return false;
      }
      pa_->wait(loop_);
    }
  }

  // On the loop's thread, with the loop locked, or under the lock in Start.
  void Render(size_t bytes) {
    // Whole samples only: 2049 bytes give 1024 samples, and a single byte gives none.
    const size_t samples = bytes / sizeof(int16_t);
    if (samples == 0) {
      return;
    }
    buffer_.resize(samples);
    fill_(std::span<int16_t>(buffer_.data(), samples));
    // With no free callback given, the library copies the data, so buffer_ can be reused at once.
    pa_->streamWrite(stream_, buffer_.data(), samples * sizeof(int16_t), nullptr, 0,
                     PA_SEEK_RELATIVE);
  }

  // Once open, a context or a stream that fails or ends (the server killed, restarted, or
  // gone with the session) plays no more: the device is told, once.
  void Changed(bool good) {
    if (open_ && !good) {
      // Cleared first, so that when stream and context both fail only the first is reported. lost_
      // just flags the loss for the worker, since a Close from this thread would have to join
      // itself.
      open_ = false;
      lost_();
    }
    // Wakes WaitForContext or WaitForStream; the 0 means not waiting for them to take the change
    // in.
    pa_->signal(loop_, 0);
  }

  // The C library takes a plain function and a pointer, so the object travels as self.
  static void ContextChanged(pa_context* context, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    s->Changed(PA_CONTEXT_IS_GOOD(s->pa_->contextState(context)));
  }

  static void StreamChanged(pa_stream* stream, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    s->Changed(PA_STREAM_IS_GOOD(s->pa_->streamState(stream)));
  }

  static void Requested(pa_stream*, size_t bytes, void* self) {
    auto* s = static_cast<PulseStream*>(self);
    if (s->started_) {
      s->Render(bytes);
    }
  }

  const Pulse* pa_ = nullptr;
  Fill fill_;
  Lost lost_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool running_ = false;  // the loop's thread is started
  // Guarded by the loop's lock.
  bool started_ = false;
  bool open_ = false;  // opened, and not lost since
  std::vector<int16_t> buffer_;
};

// Tries first_ at every opening until it fails without ever having opened. If it fails after an
// earlier success, second_ is tried in the same call, and first_ again at the next opening.
class Fallback final : public AudioStream {
 public:
  Fallback(std::unique_ptr<AudioStream> first, std::unique_ptr<AudioStream> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  bool Open(Fill fill, Lost lost, int& blockSamples) override {
    if (first_ != nullptr) {
      // Passed as copies, since second_ still needs both callbacks if this fails; there they can
      // be moved.
      if (first_->Open(fill, lost, blockSamples)) {
        open_ = first_.get();
        firstOpened_ = true;
        return true;
      }
      // No device there: it is not asked again. One that played before may be back later
      // (a sound server restarting), and is.
      if (!firstOpened_) {
        first_.reset();
      }
    }
    if (second_ != nullptr && second_->Open(std::move(fill), std::move(lost), blockSamples)) {
      open_ = second_.get();
      return true;
    }
    return false;
  }

  void Start() override {
    if (open_ != nullptr) {
      open_->Start();
    }
  }

  void Close() override {
    if (open_ != nullptr) {
      open_->Close();
      open_ = nullptr;
    }
  }

 private:
  std::unique_ptr<AudioStream> first_;
  std::unique_ptr<AudioStream> second_;
  // Owns nothing: points at whichever stream is open, null when closed.
  AudioStream* open_ = nullptr;
  // Not cleared by Close, so one success keeps first_ for the life of the object.
  bool firstOpened_ = false;
};

}  // namespace

std::unique_ptr<AudioStream> PulseAudioStream() {
  return std::make_unique<PulseStream>();
}

// Either argument may be null and is then passed over; with both null, Open returns false.
std::unique_ptr<AudioStream> FirstThatOpens(std::unique_ptr<AudioStream> first,
                                            std::unique_ptr<AudioStream> second) {
  return std::make_unique<Fallback>(std::move(first), std::move(second));
}

}  // namespace pc
