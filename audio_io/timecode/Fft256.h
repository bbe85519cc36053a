// A 256-point FFT. The complex transforms are plain DFTs and run on FFTW's plans; the
// packed real transform runs on the timecode library's kernels. Plans and tables are
// shared by every instance: made by the first, freed by the last. Instances are made and
// deleted on the UI thread (with the decoders that own them); the transforms run on the
// audio thread and never allocate: a buffer that FFTW's vector code cannot take as it is
// goes through the instance's own aligned scratch.
#pragma once

#include <cstdint>

struct fftwf_plan_s;

class Fft256 {
public:
    static constexpr int kSize = 256;

    Fft256();
    ~Fft256();
    Fft256(const Fft256&) = delete;
    Fft256& operator=(const Fft256&) = delete;

    // In place over 256 interleaved complex floats; the inverse is scaled by 1/256.
    void forward(float* data) const;
    void inverse(float* data) const;
    // In place over 256 real floats into the packed layout: pair 0 holds (X[0], X[128]),
    // pair k holds X[k].
    void forwardReal(float* data) const;
    // data: 256 complex floats, signal A in the real parts and B in the imaginary parts;
    // transformed in place (the combined spectrum), then the full 256-bin spectra of A and
    // of B are written to outA and outB (256 complex floats each).
    void forwardTwoReal(float* data, float* outA, float* outB) const;

    int size() const { return kSize; }
    // Whether the shared tables exist (they do while any instance lives).
    static bool tablesBuilt();

private:
    // Transforms data in place with a shared plan, through scratch_ if data is not aligned
    // as the plan's own buffer was.
    void execute(fftwf_plan_s* plan, float* data) const;

    float* scratch_ = nullptr;  // 256 complex floats, FFTW-aligned
};
