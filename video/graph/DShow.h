#pragma once
// The small part of a media filter graph that the graph player and its sinks use, in our
// own names, on FFmpeg: result codes, media types and samples, the filter, input pin,
// video renderer and reference clock bases, and the graph itself (FilterGraph.h).
//
// Media types carry their format block as a typed struct rather than raw bytes; a type
// without a format block has formatType None. RGB video rows run bottom-up, YUY2 top-down,
// each RGB row padded to 4 bytes, as the classic formats define them.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Lock.h"

namespace dshow {

using HRESULT = int32_t;
using REFERENCE_TIME = int64_t;  // 100-ns units

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020B);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;

inline bool failed(HRESULT hr) { return hr < 0; }

enum class MajorType { None, Video, Audio };
enum class SubType { None, RGB24, RGB32, YUY2, RGB565, PCM };
enum class FormatType { None, VideoInfo, VideoInfo2, WaveFormatEx };

constexpr int kWaveFormatPcm = 1;

struct BitmapInfoHeader {
    int width = 0;
    int height = 0;  // positive: bottom-up rows
    int bitCount = 0;
};

struct VideoInfoHeader {
    BitmapInfoHeader bmiHeader;
    REFERENCE_TIME averageTimePerFrame = 0;
    int pictureAspectX = 0, pictureAspectY = 0;  // VideoInfo2 only
};

struct WaveFormatEx {
    int formatTag = 0;
    int channels = 0;
    int samplesPerSec = 0;
    int bitsPerSample = 0;
    int blockAlign = 0;
};

struct MediaType {
    MajorType majortype = MajorType::None;
    SubType subtype = SubType::None;
    FormatType formattype = FormatType::None;
    VideoInfoHeader video;  // VideoInfo and VideoInfo2
    WaveFormatEx wave;      // WaveFormatEx
};

// One buffer of a stream. Times are media times in 100 ns; the type is set when the
// stream's format changes with this sample.
struct MediaSample {
    const uint8_t* data = nullptr;
    long length = 0;
    REFERENCE_TIME start = 0;
    const MediaType* mediaType = nullptr;
};

enum class FilterState { Stopped, Paused, Running };

class CBaseFilter;
class CBaseReferenceClock;
class FilterGraph;

class CBasePin {
    friend class FilterGraph;

public:
    CBasePin(CBaseFilter* filter, CriticalSection* lock, std::string name);
    virtual ~CBasePin() = default;
    const std::string& name() const { return name_; }
    CBaseFilter* filter() const { return filter_; }
    bool isConnected() const { return connected_; }
    const MediaType& currentType() const { return mt_; }

    virtual HRESULT CheckMediaType(const MediaType* mt) = 0;
    // Stores the type; subclasses read the format after calling this.
    virtual HRESULT SetMediaType(const MediaType* mt);
    // The graph connects an upstream stream: check, then set.
    HRESULT connectWith(const MediaType& mt);
    void disconnect() { connected_ = false; }

protected:
    CBaseFilter* filter_;
    CriticalSection* lock_;
    std::string name_;
    MediaType mt_;
    bool connected_ = false;
};

class CBaseInputPin : public CBasePin {
public:
    using CBasePin::CBasePin;
    // The streaming checks: VFW_E_WRONG_STATE while stopped, S_FALSE while flushing,
    // VFW_E_RUNTIME_ERROR after a run-time error, S_OK otherwise.
    virtual HRESULT CheckStreaming();
    // The base receive does the streaming checks (and the format change a sample carries).
    virtual HRESULT Receive(const MediaSample* sample);
    void beginFlush() { flushing_ = true; }
    bool isFlushing() const { return flushing_.load(); }
    void endFlush() { flushing_ = false; }
    void setRuntimeError(bool on) { runtimeError_ = on; }

protected:
    std::atomic<bool> flushing_{false};
    std::atomic<bool> runtimeError_{false};
};

class CBaseFilter {
public:
    CBaseFilter(const char* name, CriticalSection* lock, const char* classId);
    virtual ~CBaseFilter() = default;
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    virtual HRESULT Run();
    virtual HRESULT Pause();
    virtual HRESULT Stop();
    FilterState state() const { return state_; }
    void SetSyncSource(CBaseReferenceClock* clock) { clock_ = clock; }
    CBaseReferenceClock* syncSource() const { return clock_; }
    const std::string& classId() const { return classId_; }
    const std::string& objectName() const { return objectName_; }

protected:
    std::string objectName_;
    std::string classId_;
    CriticalSection* lock_;
    std::atomic<FilterState> state_{FilterState::Stopped};
    std::atomic<CBaseReferenceClock*> clock_{nullptr};
};

class CBaseReferenceClock {
public:
    CBaseReferenceClock(const char* name, HRESULT* hr);
    virtual ~CBaseReferenceClock() = default;
    virtual REFERENCE_TIME GetPrivateTime() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* time);

private:
    std::string name_;
};

// A renderer with one input pin "In". Samples wait until the filter runs and its clock
// reaches their start time (no clock: at once), so a paused graph holds its frame; a
// paused renderer shows the first sample after a stop or a seek at once.
class CBaseVideoRenderer : public CBaseFilter {
public:
    CBaseVideoRenderer(const char* classId, const char* name, HRESULT* hr);
    ~CBaseVideoRenderer() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    HRESULT Stop() override;

    virtual HRESULT CheckMediaType(const MediaType* mt) = 0;
    virtual HRESULT SetMediaType(const MediaType* mt) = 0;
    virtual HRESULT DoRenderSample(const MediaSample* sample) = 0;
    // The streaming thread's call: waits for the sample's time, then renders it. S_FALSE
    // when the wait ended by a stop or a flush (nothing rendered).
    HRESULT Receive(const MediaSample* sample);
    // Ends a wait in progress (a seek).
    void flush();

private:
    class Pin;
    CriticalSection interfaceLock_;
    Pin* pin_ = nullptr;
    Event wake_{false, false};
    std::atomic<int> flushCount_{0};
    std::atomic<bool> cued_{false};  // a sample was shown since the last stop or flush
};

}  // namespace dshow
