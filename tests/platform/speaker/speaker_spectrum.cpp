/*
 * Renders a tone through the synth, takes the DFT of one second of it, so that bins are whole Hz,
 * and reports the loudest bin that is no odd multiple of the pitch, in decibels against the
 * fundamental.
 */
#include "platform/speaker/speaker_spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "platform/speaker/speaker_synth.h"

namespace pc {
namespace {

using Complex = std::complex<double>;

// Mixed-radix decimation in time, for any length whose prime factors are small (48000 is
// 2^7 * 3 * 5^3). twiddle holds exp(-2 pi i t / N) for the top-level length N; a level of
// length n reads every (N / n)-th.
void Dft(const Complex* in, size_t stride, size_t n, Complex* out,
         const std::vector<Complex>& twiddle) {
  if (n == 1) {
    out[0] = in[0];
    return;
  }
  size_t p = 2;
  while (n % p != 0) {
    ++p;
  }
  const size_t m = n / p;
  for (size_t r = 0; r < p; ++r) {
    Dft(in + r * stride, stride * p, m, out + r * m, twiddle);
  }
  const size_t big = twiddle.size() / n;
  // Each entry of out feeds p different bins, so the results wait here until all are read.
  std::vector<Complex> sums(n);
  for (size_t k = 0; k < n; ++k) {
    Complex sum = 0;
    for (size_t r = 0; r < p; ++r) {
      // The sub-spectra repeat every m bins: with n = 6 and p = 2, bin 4 adds out[1] and out[4]
      // times twiddle 4 of 6.
      sum += out[r * m + k % m] * twiddle[(r * k % n) * big];
    }
    sums[k] = sum;
  }
  std::copy(sums.begin(), sums.end(), out);
}

}  // namespace

AliasLevel WorstAlias(std::span<const float> x, int hz) {
  const size_t n = x.size();
  std::vector<Complex> in(x.begin(), x.end()), spectrum(n), twiddle(n);
  for (size_t t = 0; t < n; ++t) {
    twiddle[t] =
        std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(t) / static_cast<double>(n));
  }
  Dft(in.data(), 1, n, spectrum.data(), twiddle);
  const double fundamental = std::norm(spectrum[static_cast<size_t>(hz)]);
  AliasLevel worst{hz, -1000.0, 0, -1000.0};
  for (size_t bin = 1; bin <= n / 2; ++bin) {
    const bool harmonic =
        bin % static_cast<size_t>(hz) == 0 && bin / static_cast<size_t>(hz) % 2 == 1;
    if (harmonic) {
      continue;
    }
    // norm is a squared magnitude, hence 10 and not 20. The 1e-30 holds an empty bin at -300 dB
    // instead of minus infinity.
    const double db = 10.0 * std::log10(std::norm(spectrum[bin]) / fundamental + 1e-30);
    if (bin < 20000) {
      worst.audibleDb = std::max(worst.audibleDb, db);
    }
    if (db > worst.db) {
      worst.db = db;
      worst.atHz = static_cast<int>(bin);
    }
  }
  return worst;
}

AliasLevel SynthAliases(int hz) {
  // At 3000 Hz the 9th harmonic, 27000, folds to 21000, the 7th; at 2999 it folds to 21009, clear
  // of the 7th at 20993.
  if (kSpeakerSampleRate / 2 % hz == 0) {
    --hz;
  }
  SpeakerSynth synth;
  synth.Schedule(0, hz);
  std::vector<float> x(kSpeakerSampleRate / 10);
  synth.Render(x);
  // The same synth plays on, overwriting the tenth of a second that held the fade in.
  x.resize(kSpeakerSampleRate);
  synth.Render(x);
  return WorstAlias(x, hz);
}

}  // namespace pc
