/*
 * Runs 256-point FFTs on two process-wide FFTW plans and shared kernel tables. The first
 * constructor builds these and the last destructor frees them, so a transform needs a live
 * instance. Complex transforms pass through execute, which works in the caller's buffer or detours
 * through the instance's scratch; forwardTwoReal builds on forward, while forwardReal uses neither
 * FFTW nor the scratch. Since const methods write that scratch, two threads must not run complex
 * transforms on one instance at once.
 */
#include "audio_io/timecode/Fft256.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

#include "audio_io/timecode/FftKernels.h"
#include "common/Lock.h"

namespace {

constexpr int kLog2Size = 8;

// Plain counts, not atomics: instances are only made and deleted on the UI thread.
int gInstances = 0;
float* gCosine = nullptr;
std::uint16_t* gBitReverse = nullptr;
std::uint16_t* gBitReverseHalf = nullptr;  // for the 128-point transform inside the real one
// In-place complex plans. FFTW_ESTIMATE, not a measured plan: the choice of algorithm, and
// so the rounding of every bin, is then the same in every run.
fftwf_plan gForward = nullptr;
fftwf_plan gInverse = nullptr;
int gPlanAlignment = 0;

// FFTW's planner is shared by the whole process and is not thread-safe.
std::mutex& plannerLock() {
    static std::mutex m;
    return m;
}

}  // namespace

Fft256::Fft256() {
    assertNotAudioThread("Fft256 construction");
    scratch_ = fftwf_alloc_real(2 * kSize);
    std::fill(scratch_, scratch_ + 2 * kSize, 0.0f);
    // Later instances need only their own scratch. The count rises before the return, so every
    // destructor's decrement is balanced.
    if (gInstances++ > 0) return;
    {
        // Only making and destroying plans needs the lock; FFTW allows an existing plan to be
        // executed without it, so the audio thread never waits here.
        std::lock_guard<std::mutex> lock(plannerLock());
        auto* buffer = reinterpret_cast<fftwf_complex*>(scratch_);
        gForward = fftwf_plan_dft_1d(kSize, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
        gInverse = fftwf_plan_dft_1d(kSize, buffer, buffer, FFTW_BACKWARD, FFTW_ESTIMATE);
        gPlanAlignment = fftwf_alignment_of(scratch_);
    }
    gCosine = new float[fftCosineTableSize(kLog2Size)];
    gBitReverse = new std::uint16_t[fftBitReverseTableSize(kLog2Size)];
    gBitReverseHalf = new std::uint16_t[fftBitReverseTableSize(kLog2Size - 1)];
    fftCosineTable(kLog2Size, gCosine);
    fftBitReverseTable(kLog2Size, gBitReverse);
    fftBitReverseTable(kLog2Size - 1, gBitReverseHalf);
}

Fft256::~Fft256() {
    assertNotAudioThread("Fft256 destruction");
    fftwf_free(scratch_);
    if (--gInstances > 0) return;
    gInstances = 0;
    {
        std::lock_guard<std::mutex> lock(plannerLock());
        fftwf_destroy_plan(gForward);
        fftwf_destroy_plan(gInverse);
    }
    gForward = gInverse = nullptr;
    delete[] gCosine;
    delete[] gBitReverse;
    delete[] gBitReverseHalf;
    gCosine = nullptr;
    gBitReverse = nullptr;
    gBitReverseHalf = nullptr;
}

bool Fft256::tablesBuilt() {
    return gCosine != nullptr;
}

// A plan may only be executed on arrays aligned like the buffer it was made with. Scratch from
// fftwf_alloc_real meets that in every instance, not just the one that planned.
void Fft256::execute(fftwf_plan_s* p, float* data) const {
    if (fftwf_alignment_of(data) == gPlanAlignment) {
        auto* d = reinterpret_cast<fftwf_complex*>(data);
        fftwf_execute_dft(p, d, d);
        return;
    }
    std::copy(data, data + 2 * kSize, scratch_);
    auto* s = reinterpret_cast<fftwf_complex*>(scratch_);
    fftwf_execute_dft(p, s, s);
    std::copy(scratch_, scratch_ + 2 * kSize, data);
}

void Fft256::forward(float* data) const {
    execute(gForward, data);
}

void Fft256::inverse(float* data) const {
    execute(gInverse, data);
    // FFTW's inverse is unscaled: without this, forward then inverse would return 256 times the
    // input.
    for (int i = 0; i < 2 * kSize; ++i) data[i] *= 1.0f / kSize;
}

void Fft256::forwardReal(float* data) const {
    fftRealForward(data, kLog2Size, 1, gCosine, gBitReverseHalf);
}

// With Z the transform of A + iB, A[k] = (Z[k] + conj Z[256-k]) / 2 and B[k] = (Z[k] - conj
// Z[256-k]) / 2i. Bin 1 is thus separated using bin 255.
void Fft256::forwardTwoReal(float* data, float* outA, float* outB) const {
    forward(data);
    constexpr int n = kSize;
    auto re = [data](int k) { return data[2 * k]; };
    auto im = [data](int k) { return data[2 * k + 1]; };
    // Bins 0 and 128 are their own mirrors, so Z holds A in its real part and B in its imaginary
    // part. outA must not be data: its zero would erase B's value before it is read.
    for (int k : {0, n / 2}) {
        outA[2 * k] = re(k);
        outA[2 * k + 1] = 0.0f;
        outB[2 * k] = im(k);
        outB[2 * k + 1] = 0.0f;
    }
    for (int k = 1; k < n / 2; ++k) {
        const int j = n - k;
        const float aRe = (re(k) + re(j)) * 0.5f, aIm = (im(k) - im(j)) * 0.5f;
        const float bRe = (im(k) + im(j)) * 0.5f, bIm = (re(j) - re(k)) * 0.5f;
        outA[2 * k] = aRe;
        outA[2 * k + 1] = aIm;
        outB[2 * k] = bRe;
        outB[2 * k + 1] = bIm;
        // Real signals have conjugate-symmetric spectra.
        outA[2 * j] = aRe;
        outA[2 * j + 1] = -aIm;
        outB[2 * j] = bRe;
        outB[2 * j + 1] = -bIm;
    }
}
