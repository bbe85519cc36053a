#include "video/graph/DShow.h"

namespace dshow {

CBasePin::CBasePin(CBaseFilter* filter, CriticalSection* lock, std::string name)
    : filter_(filter), lock_(lock), name_(std::move(name)) {}

HRESULT CBasePin::SetMediaType(const MediaType* mt) {
    if (!mt) return E_POINTER;
    mt_ = *mt;
    return S_OK;
}

HRESULT CBasePin::connectWith(const MediaType& mt) {
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = CheckMediaType(&mt);
    if (hr != S_OK) return failed(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    hr = SetMediaType(&mt);
    if (failed(hr)) return hr;
    connected_ = true;
    return S_OK;
}

HRESULT CBaseInputPin::CheckStreaming() {
    if (filter_->state() == FilterState::Stopped) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    if (runtimeError_) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(const MediaSample* sample) {
    if (!sample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    if (sample->mediaType) {
        hr = CheckMediaType(sample->mediaType);
        if (hr != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
        hr = SetMediaType(sample->mediaType);
    }
    return hr;
}

CBaseFilter::CBaseFilter(const char* name, CriticalSection* lock, const char* classId)
    : objectName_(name ? name : ""), classId_(classId ? classId : ""), lock_(lock) {}

HRESULT CBaseFilter::Run() {
    state_ = FilterState::Running;
    return S_OK;
}

HRESULT CBaseFilter::Pause() {
    state_ = FilterState::Paused;
    return S_OK;
}

HRESULT CBaseFilter::Stop() {
    state_ = FilterState::Stopped;
    return S_OK;
}

CBaseReferenceClock::CBaseReferenceClock(const char* name, HRESULT* hr) : name_(name ? name : "") {
    if (hr) *hr = S_OK;
}

HRESULT CBaseReferenceClock::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    *time = GetPrivateTime();
    return S_OK;
}

class CBaseVideoRenderer::Pin : public CBaseInputPin {
public:
    Pin(CBaseVideoRenderer* renderer, CriticalSection* lock)
        : CBaseInputPin(renderer, lock, "In"), renderer_(renderer) {}
    HRESULT CheckMediaType(const MediaType* mt) override { return renderer_->CheckMediaType(mt); }
    HRESULT SetMediaType(const MediaType* mt) override {
        HRESULT hr = CBasePin::SetMediaType(mt);
        return failed(hr) ? hr : renderer_->SetMediaType(mt);
    }
    HRESULT Receive(const MediaSample* sample) override { return renderer_->Receive(sample); }
    HRESULT baseReceive(const MediaSample* sample) { return CBaseInputPin::Receive(sample); }

private:
    CBaseVideoRenderer* renderer_;
};

CBaseVideoRenderer::CBaseVideoRenderer(const char* classId, const char* name, HRESULT* hr)
    : CBaseFilter(name, &interfaceLock_, classId) {
    pin_ = new Pin(this, &interfaceLock_);
    if (hr) *hr = S_OK;
}

CBaseVideoRenderer::~CBaseVideoRenderer() { delete pin_; }

CBasePin* CBaseVideoRenderer::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

HRESULT CBaseVideoRenderer::Stop() {
    CBaseFilter::Stop();
    cued_ = false;
    wake_.set();
    return S_OK;
}

void CBaseVideoRenderer::flush() {
    {
        // Not between a sample's last look at the flush count and its showing: a picture
        // of the old position shown after the flush would stand as the paused picture
        // and hold back the new position's.
        ScopedLock lock(interfaceLock_);
        cued_ = false;
        ++flushCount_;
    }
    wake_.set();
}

HRESULT CBaseVideoRenderer::Receive(const MediaSample* sample) {
    const int flushAtStart = flushCount_;
    HRESULT hr = pin_->baseReceive(sample);
    if (hr != S_OK) return hr;
    // The wait for the sample's time: woken by stops and flushes, otherwise it looks at
    // the clock every 5 ms (the clock is the deck's position, which signals nothing).
    for (;;) {
        if (state_ == FilterState::Stopped || flushCount_ != flushAtStart) return S_FALSE;
        // Paused, the first sample since a stop or a seek shows at once (the picture of
        // the new position) and the rest wait for the run.
        if (state_ == FilterState::Paused && !cued_) break;
        if (state_ == FilterState::Running) {
            CBaseReferenceClock* clock = clock_;
            REFERENCE_TIME now = 0;
            if (!clock || failed(clock->GetTime(&now)) || now >= sample->start) break;
        }
        wake_.wait(5);
    }
    ScopedLock lock(interfaceLock_);
    if (state_ == FilterState::Stopped || flushCount_ != flushAtStart) return S_FALSE;
    cued_ = true;
    return DoRenderSample(sample);
}

}  // namespace dshow
