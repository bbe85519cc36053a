// In-place single-precision FFT kernels of the timecode library, for sizes N = 2^m.
// Complex data are N interleaved (real, imaginary) float pairs; `count` transforms may lie
// back to back. The kernels never allocate: the caller owns the tables, built once by
// fftCosineTable and fftBitReverseTable. Safe on the audio thread.
#pragma once

#include <cstdint>

// Number of entries of the tables for size 2^m.
inline int fftCosineTableSize(int m) {
    return (1 << m) / 4 + 1;
}
inline int fftBitReverseTableSize(int m) {
    const int h = m / 2;
    return h >= 1 ? 1 << (h - 1) : 0;
}

// Quarter-wave cosine table: entry i = cos(2*pi*i/N) for i < N/4, entry N/4 exactly 0.
void fftCosineTable(int m, float* table);
// Entry i = i with its floor(m/2) - 1 low bits reversed.
void fftBitReverseTable(int m, std::uint16_t* table);

// X[k] = sum x[n] e^(-2 pi i n k / N), unscaled.
void fftComplexForward(float* data, int m, int count, const float* cosTable,
                       const std::uint16_t* bitReverse);
// x[n] = (1/N) sum X[k] e^(+2 pi i n k / N).
void fftComplexInverse(float* data, int m, int count, const float* cosTable,
                       const std::uint16_t* bitReverse);
// Spectrum of N real samples, packed into N/2 pairs: pair 0 holds (X[0], X[N/2]), pair k
// holds X[k]. cosTable is the table of size N; bitReverseHalf is built for m - 1.
void fftRealForward(float* data, int m, int count, const float* cosTable,
                    const std::uint16_t* bitReverseHalf);
// The exact inverse of fftRealForward (the packed spectrum back to the N real samples).
void fftRealInverse(float* data, int m, int count, const float* cosTable,
                    const std::uint16_t* bitReverseHalf);
