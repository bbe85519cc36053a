#include "audio_io/timecode/Fft256.h"

#include "audio_io/timecode/FftKernels.h"
#include "common/Lock.h"

namespace {

constexpr int kLog2Size = 8;

// Plain counts, not atomics: instances are only made and deleted on the UI thread.
int gInstances = 0;
float* gCosine = nullptr;
std::uint16_t* gBitReverse = nullptr;
std::uint16_t* gBitReverseHalf = nullptr;  // for the 128-point transform inside the real one

}  // namespace

Fft256::Fft256() {
    assertNotAudioThread("Fft256 construction");
    if (gInstances++ > 0) return;
    gCosine = new float[fftCosineTableSize(kLog2Size)];
    gBitReverse = new std::uint16_t[fftBitReverseTableSize(kLog2Size)];
    gBitReverseHalf = new std::uint16_t[fftBitReverseTableSize(kLog2Size - 1)];
    fftCosineTable(kLog2Size, gCosine);
    fftBitReverseTable(kLog2Size, gBitReverse);
    fftBitReverseTable(kLog2Size - 1, gBitReverseHalf);
}

Fft256::~Fft256() {
    assertNotAudioThread("Fft256 destruction");
    if (--gInstances > 0) return;
    gInstances = 0;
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

void Fft256::forward(float* data) const {
    fftComplexForward(data, kLog2Size, 1, gCosine, gBitReverse);
}

void Fft256::inverse(float* data) const {
    fftComplexInverse(data, kLog2Size, 1, gCosine, gBitReverse);
}

void Fft256::forwardReal(float* data) const {
    fftRealForward(data, kLog2Size, 1, gCosine, gBitReverseHalf);
}

void Fft256::forwardTwoReal(float* data, float* outA, float* outB) const {
    forward(data);
    constexpr int n = kSize;
    auto re = [data](int k) { return data[2 * k]; };
    auto im = [data](int k) { return data[2 * k + 1]; };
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
