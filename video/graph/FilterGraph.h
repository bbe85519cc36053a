#pragma once
// A filter graph on FFmpeg. The source filter opens the file with libavformat and names
// its pins as system source filters do ("Output" for a file of one stream, else "Video"
// and "Audio" pins, one per stream). Rendering a pin puts a decoder behind it that offers
// the media types a sink already in the graph accepts: RGB32, RGB24 or YUY2 pictures
// (libswscale), 16-bit PCM of one or two channels (libswresample). Every rendered stream
// runs on a thread of its own with its own demuxer, from Run to Stop, and calls its sink.
//
// Sample times are the stream's media times (the file's start at 0), so a clock that
// tells the media position shows each frame at its time.
#include <memory>
#include <string>
#include <vector>

#include "video/graph/DShow.h"

namespace dshow {

class SourceFilter;

class SourcePin : public CBasePin {
public:
    SourcePin(SourceFilter* filter, std::string name, int stream, MajorType kind);
    HRESULT CheckMediaType(const MediaType*) override { return E_FAIL; }
    int streamIndex() const { return stream_; }
    MajorType kind() const { return kind_; }

private:
    int stream_;
    MajorType kind_;
};

class SourceFilter : public CBaseFilter {
public:
    SourceFilter(std::string path, int streamCount);
    ~SourceFilter() override;
    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    CBasePin* GetPin(int n) override;
    // The pin of this name (exact), or none.
    CBasePin* FindPin(const std::string& name);
    const std::string& path() const { return path_; }

private:
    friend class FilterGraph;
    CriticalSection ownLock_;
    std::string path_;
    std::vector<std::unique_ptr<SourcePin>> pins_;
};

class FilterGraph {
public:
    FilterGraph();
    ~FilterGraph();  // stops the graph

    // Filters stay owned by the caller and must outlive the graph's running.
    HRESULT AddFilter(CBaseFilter* filter, const std::string& name);
    // VFW_E_NOT_FOUND when no demuxer takes the file.
    HRESULT AddSourceFilter(const std::string& path, const std::string& name,
                            SourceFilter** source);
    // Connects a source pin to a sink in the graph through a decoder.
    HRESULT Render(CBasePin* pin);

    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    HRESULT GetState(int timeoutMs, FilterState* state);
    HRESULT SetSyncSource(CBaseReferenceClock* clock);
    // Media position, in seconds.
    HRESULT get_Duration(double* seconds);
    HRESULT put_CurrentPosition(double seconds);
    // Media seeking's time format: only media time (100 ns) is known.
    HRESULT SetTimeFormat(int format);
    static constexpr int kTimeFormatMediaTime = 1;

    // For tests: the rendered streams, and streams that reached their end.
    int renderedStreams() const;
    int endedStreams() const;

    struct Stream;

private:
    HRESULT setRunState(FilterState state);
    static void streamProc(void* param);
    void runStream(Stream& s);
    using FilterList = std::vector<std::pair<std::string, CBaseFilter*>>;
    static CBaseFilter* findSink(const FilterList& filters, const MediaType& offered,
                                 CBasePin** pin);

    CriticalSection lock_;
    FilterList filters_;
    std::vector<std::unique_ptr<SourceFilter>> sources_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::atomic<FilterState> state_{FilterState::Stopped};
    std::atomic<bool> stopping_{false};
    // Orders a seek's flush against a stream ending the flush of the seek before it.
    CriticalSection seekLock_;
    std::atomic<int> seekGeneration_{0};
    std::atomic<double> seekTarget_{0};
    std::atomic<CBaseReferenceClock*> clock_{nullptr};
    double duration_ = 0;
};

}  // namespace dshow
