#include "dsp/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/AlignedMemory.h"
#include "dsp/bpm_detection.h"

namespace {
// FFTW's planner is not thread-safe; executing a plan is. Every plan is made and
// destroyed under this lock, never on a feeding thread.
std::mutex plannerLock;

constexpr int kWidths32[32] = {1, 1, 1, 1, 1,  2,  2,  2,  2,  3,  3,  4,  4,  5,  5,  6,
                               6, 8, 8, 9, 10, 11, 12, 14, 15, 17, 18, 20, 21, 24, 25, 26};
constexpr int kWidths16[16] = {2, 2, 3, 4, 5, 7, 9, 11, 14, 17, 21, 30, 35, 40, 50, 59};
// The band peaks fall slowly, so a band reads relative to its recent loudest.
constexpr double kPeakDecay = 0.9995;
constexpr double kPeakCeiling = 65000;
constexpr double kPeakReset = 64000;
constexpr int kCounterWrap = 2147483646;
constexpr float kDetectorThreshold = 0.9f;
// getSpectrum picks the newest frame below this latency; no caller asks for more.
constexpr double kNewestLatencyMs = 20;
constexpr double kRepeatStepMs = 15;

bool validSize(int n) {
    return n >= fft::kMinimumSize && n <= fft::kMaximumSize && (n & (n - 1)) == 0;
}
}  // namespace

// A real-to-complex plan with its own aligned input and output arrays. FFTW has vector
// kernels for this kind and none for its real-to-halfcomplex one, which took twice the
// time at the analyser's size; the power spectra agree to the float (a few bins in
// millions differ by one unit in the last place).
struct fft::Plan {
    explicit Plan(int points) : n(points) {
        in = fftw_alloc_real(static_cast<size_t>(n));
        out = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
        std::lock_guard<std::mutex> guard(plannerLock);
        plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    ~Plan() {
        {
            std::lock_guard<std::mutex> guard(plannerLock);
            fftw_destroy_plan(plan);
        }
        fftw_free(in);
        fftw_free(out);
    }
    // a (n doubles) in, the packed spectrum back into a.
    void transform(double* a) {
        std::memcpy(in, a, sizeof(double) * n);
        fftw_execute(plan);
        const int half = n / 2;
        a[0] = out[0][0];
        a[1] = out[half][0];
        for (int k = 1; k < half; ++k) {
            a[2 * k] = out[k][0];
            a[2 * k + 1] = out[k][1];
        }
    }
    // The samples windowed in, the n/2 power bins out. The arrays never overlap and the
    // sizes are multiples of kLanes, so both loops run on vectors (the same products and
    // sums, lane by lane).
    void power(const double* __restrict samples, const double* __restrict window,
               float* __restrict bins) {
        constexpr int kLanes = 4;
        double* __restrict windowed = in;
        for (int i = 0; i < n; i += kLanes)
            for (int j = i; j < i + kLanes; ++j) windowed[j] = samples[j] * window[j];
        fftw_execute(plan);
        const int half = n / 2;
        const double* __restrict spectrum = out[0];
        for (int k = 0; k < half; k += kLanes)
            for (int j = k; j < k + kLanes; ++j)
                bins[j] = static_cast<float>(spectrum[2 * j] * spectrum[2 * j] +
                                             spectrum[2 * j + 1] * spectrum[2 * j + 1]);
        // Bin 0 also holds X(n/2), real like X0, as the packed spectrum puts it there.
        bins[0] = static_cast<float>(spectrum[0] * spectrum[0] + spectrum[n] * spectrum[n]);
    }
    int n;
    double* in;
    fftw_complex* out;
    fftw_plan plan;
};

void realFft(double* a, int n) {
    fft::Plan plan(n);
    plan.transform(a);
}

fft::fft(double sampleRate)
    : detector(new bpm_detection(kDetectorThreshold, sampleRate)), rate(sampleRate) {
    configure(2, 1024, 1);
}

fft::~fft() {
    delete detector;
    freeBuffers();
    delete plan;
    freeAligned16(window);
    freeAligned16(power);
}

void fft::freeBuffers() {
    for (auto& b : buffers) {
        freeAligned16(b);
        b = nullptr;
    }
}

void fft::fillWindow(int n, int type) {
    constexpr double kScale = 32767;
    for (int i = 0; i < n; ++i) {
        if (type == 0)
            window[i] =
                (0.355768 - 0.487396 * std::cos(2 * M_PI * i / n) +
                 0.144232 * std::cos(4 * M_PI * i / n) - 0.012604 * std::cos(6 * M_PI * i / n)) /
                kScale;
        else
            window[i] = (0.53836 - 0.46164 * std::cos(2 * M_PI * i / (n - 1))) / kScale;
    }
}

void fft::configure(int k, int n, int type) {
    // Skins and controllers reach these values: a size the tables and band layouts were
    // not made for would read past the arrays, so such a request changes nothing.
    if (k < 1 || k > kMaximumBuffers || !validSize(n) || (type != 0 && type != 1)) return;
    ScopedLock guard(lock);
    const int oldN = size.load(), oldK = bufferCount.load();
    if (k != oldK || n != oldN) {
        freeBuffers();
        for (int i = 0; i < k; ++i) {
            buffers[i] = static_cast<double*>(allocAligned16(sizeof(double) * n));
            std::fill(buffers[i], buffers[i] + n, 0.0);
            fill[i] = i * n / k;
        }
    }
    if (n != oldN) {
        delete plan;
        plan = new Plan(n);
        freeAligned16(window);
        freeAligned16(power);
        window = static_cast<double*>(allocAligned16(sizeof(double) * n));
        power = static_cast<float*>(allocAligned16(sizeof(float) * n));
        std::fill(power, power + n, 0.0f);
    }
    if (n != oldN || type != windowType.load()) fillWindow(n, type);
    bufferCount.store(k);
    size.store(n);
    windowType.store(type);
}

void fft::mapBands(int bandCount, const int* widths, double* peaks, float* out) {
    int bin = 1;
    for (int b = 0; b < bandCount; ++b) {
        peaks[b] *= kPeakDecay;
        if (peaks[b] > kPeakCeiling) peaks[b] = kPeakReset;
        double sum = 0;
        for (int i = 0; i < widths[b]; ++i) sum += power[bin + i];
        bin += widths[b];
        const double level = sum > 0 ? std::sqrt(sum) : 0;
        if (level > peaks[b]) peaks[b] = level;
        out[b] = peaks[b] > 0 ? static_cast<float>(level / peaks[b]) : 0.0f;
    }
}

// Lock held: one full buffer becomes one frame of the history.
void fft::processBuffer(const double* a) {
    plan->power(a, window, power);
    mapBands(32, kWidths32, peaks32, history32[writeIndex]);
    mapBands(16, kWidths16, peaks16, history16[writeIndex]);
    frameTimes[writeIndex] = counter / (rate.load(std::memory_order_relaxed) / 1000);
    if (bpmOn.load(std::memory_order_relaxed))
        detector->analyseFrame(power, size.load(std::memory_order_relaxed) / 2,
                               history16[writeIndex], frameTimes[writeIndex]);
    writeIndex = (writeIndex + 1) % kHistory;
}

int fft::addSample(float sample) {
    ScopedTryLock guard(lock);
    if (!guard.owns()) return -1;
    return addSampleLocked(sample);
}

int fft::addSampleLocked(float sample) {
    if (++counter >= kCounterWrap) counter = 0;
    if (bpmOn.load(std::memory_order_relaxed)) detector->addSample(sample);
    int result = 0;
    const int n = size.load(std::memory_order_relaxed);
    const int k = bufferCount.load(std::memory_order_relaxed);
    for (int i = 0; i < k; ++i) {
        buffers[i][fill[i]++] = sample;
        if (fill[i] == n) {
            fill[i] = 0;
            processBuffer(buffers[i]);
            result = 1;
        }
    }
    return result;
}

int fft::addStereoBlock(const float* left, const float* right, int frames) {
    ScopedTryLock guard(lock);
    if (!guard.owns()) return -1;
    int result = 0;
    constexpr int kPiece = 256;
    float mono[kPiece];
    for (int done = 0; done < frames;) {
        const int count = std::min(kPiece, frames - done);
        for (int i = 0; i < count; ++i)
            mono[i] = static_cast<float>((double(left[done + i]) + double(right[done + i])) * 0.5);
        result = std::max(result, addRunsLocked(mono, count));
        done += count;
    }
    return result;
}

int fft::addRunsLocked(const float* samples, int count) {
    const int n = size.load(std::memory_order_relaxed);
    const int k = bufferCount.load(std::memory_order_relaxed);
    int result = 0;
    while (count > 0) {
        int run = count;
        for (int i = 0; i < k; ++i) run = std::min(run, n - fill[i]);
        if (counter > kCounterWrap - 1 - run) {
            // The counter wraps inside the run: one sample at a time.
            for (int j = 0; j < run; ++j) result = std::max(result, addSampleLocked(samples[j]));
        } else {
            counter += run;
            if (bpmOn.load(std::memory_order_relaxed)) detector->addSamples(samples, run);
            for (int i = 0; i < k; ++i) {
                double* to = buffers[i] + fill[i];
                for (int j = 0; j < run; ++j) to[j] = samples[j];
                fill[i] += run;
            }
            for (int i = 0; i < k; ++i) {
                if (fill[i] != n) continue;
                fill[i] = 0;
                processBuffer(buffers[i]);
                result = 1;
            }
        }
        samples += run;
        count -= run;
    }
    return result;
}

int fft::addSampleAt(int position, float sample) {
    ScopedTryLock guard(lock);
    if (!guard.owns()) return -1;
    counter = position - 1;
    return addSample(sample);  // the lock is recursive
}

int fft::addSamplesAt(int position, const int16_t* samples, int stride, int count,
                      bool& frameMade) {
    frameMade = false;
    ScopedTryLock guard(lock);
    if (!guard.owns()) return -1;
    if (count <= 0) return 0;
    // addSampleLocked sample by sample, a run at a time: up to the first sample that
    // completes a buffer, the detector hears the samples, then the buffers take them, then
    // the frame is made with the counter at that sample, as one by one.
    const int n = size.load(std::memory_order_relaxed);
    const int k = bufferCount.load(std::memory_order_relaxed);
    int run = count;
    for (int i = 0; i < k; ++i) run = std::min(run, n - fill[i]);
    if (bpmOn.load(std::memory_order_relaxed)) detector->addSamples(samples, stride, run);
    for (int i = 0; i < k; ++i) {
        double* to = buffers[i] + fill[i];
        for (int j = 0; j < run; ++j) to[j] = samples[static_cast<size_t>(j) * stride];
        fill[i] += run;
    }
    const int64_t last = static_cast<int64_t>(position) + run - 1;
    counter = last >= kCounterWrap ? 0 : static_cast<int>(last);
    for (int i = 0; i < k; ++i) {
        if (fill[i] != n) continue;
        fill[i] = 0;
        processBuffer(buffers[i]);
        frameMade = true;
    }
    return run;
}

double fft::getSpectrum(float* dest, int count, double latencyMs, float* second) {
    ScopedLock guard(lock);
    int chosen = (writeIndex + kHistory - 1) % kHistory;
    if (latencyMs >= kNewestLatencyMs) {
        // The newest frame at least latencyMs old; a caller polling faster than samples
        // arrive moves on by 15 ms per repeated call.
        repeatCount = counter == lastServedCounter ? repeatCount + 1 : 0;
        lastServedCounter = counter;
        const double wanted =
            counter / (rate.load() / 1000) - latencyMs + repeatCount * kRepeatStepMs;
        for (int back = 0; back < kHistory - 1; ++back) {
            const int slot = (writeIndex + kHistory - 1 - back) % kHistory;
            chosen = slot;
            if (frameTimes[slot] <= wanted) break;
        }
    }
    const double time = frameTimes[chosen];
    if (time == lastServedTime) return -1;
    if (count < 32) {
        std::copy(history16[chosen], history16[chosen] + std::min(count, 16), dest);
    } else if (count < 48) {
        std::copy(history32[chosen], history32[chosen] + std::min(count, 32), dest);
    } else {
        std::copy(history16[chosen], history16[chosen] + 16, dest);
        if (second) std::copy(history32[chosen], history32[chosen] + 32, second);
    }
    lastServedTime = time;
    return time;
}

void fft::getPowerSpectrum(float* dest) {
    ScopedLock guard(lock);
    std::copy(power, power + kPowerBinsCopied, dest);
}

float fft::getBpm() const {
    const float bpm = detector->getBpm();
    return bpm < 0 || bpm > 300 ? 0.0f : bpm;
}

int fft::getBpmConfidence() const {
    return static_cast<int>(detector->getConfidence());
}

void fft::reset() {
    ScopedLock guard(lock);
    detector->reset();
    counter = 0;
    // Frame times start over with the counter: a frame of the new run whose time equals
    // the last one served must not count as served already.
    lastServedTime = -1;
    lastServedCounter = 0;
    repeatCount = 0;
    std::fill(std::begin(peaks16), std::end(peaks16), 0.0);
    std::fill(std::begin(peaks32), std::end(peaks32), 0.0);
    const int n = size.load(), k = bufferCount.load();
    for (int i = 0; i < k; ++i) {
        std::fill(buffers[i], buffers[i] + n, 0.0);
        fill[i] = i * n / k;
    }
}

void fft::setParameter(int id, double value) {
    switch (id) {
        case 0:
            configure(bufferCount.load(), static_cast<int>(std::clamp(value, -1e9, 1e9)),
                      windowType.load());
            break;
        case 1:
            configure(static_cast<int>(std::clamp(value, -1e9, 1e9)), size.load(),
                      windowType.load());
            break;
        case 2:
            configure(bufferCount.load(), size.load(),
                      static_cast<int>(std::clamp(value, -1e9, 1e9)));
            break;
        case 3:
            // A rate of 0 would make every frame time infinite.
            if (value > 0) {
                ScopedLock guard(lock);
                rate.store(value);
                detector->setParameter(9, value);
            }
            break;
        case 4:
            bpmOn.store(value > 0.5);
            break;
        default:
            break;
    }
}

double fft::getParameter(int id) const {
    switch (id) {
        case 0:
            return size.load();
        case 1:
            return bufferCount.load();
        case 2:
            return windowType.load();
        case 3:
            return rate.load();
        default:
            return 0;
    }
}
