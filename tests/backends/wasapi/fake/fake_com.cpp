// The stand-in COM audio layer: the ole32 functions, the guarded task memory, and the objects.
#include "backends/wasapi/fake/fake_com.h"

#include <gtest/gtest.h>

#include <ks.h>
#include <ksmedia.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <map>

namespace fake {

namespace {

// Spelt out from the SDK headers, so that the fake does not share the library's constants.
constexpr CLSID kClsidEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr PROPERTYKEY kFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
constexpr PROPERTYKEY kDeviceFormat = {
    {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};
constexpr GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490); // ERROR_NOT_FOUND

// The system that the free functions below work on. The ole32 functions have no parameter through
// which a system could be passed, so they reach it here; com_system's constructor sets it and its
// destructor clears it.
com_system* gCurrent = nullptr;

// A property key is a format id plus a number within it; both must match.
bool same_key(const PROPERTYKEY& a, const PROPERTYKEY& b) {
    return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
}

} // namespace

// Everything the fake knows, shared by the COM objects, the ole32 functions and the test's
// queries. Apart from the atomic object count, it is read and changed under the system's lock, as
// COM calls arrive on several threads.
struct com_system::state {
    // Held through unique_ptr so that an endpoint keeps its address when the vector grows: tests
    // keep references to endpoints, and the COM objects keep plain pointers.
    std::vector<std::unique_ptr<endpoint>> endpoints;
    std::wstring defaultRender;
    std::wstring defaultCapture;
    std::vector<initialize_call> initializeCalls;
    std::vector<shared_stream_call> sharedCalls;
    // Keyed by endpoint id, so a later client on the same endpoint replaces the handle of an
    // earlier one.
    std::map<std::wstring, HANDLE> events;
    // Audio clients alive per endpoint id; an entry stays in the map with 0 once the last client
    // has gone.
    std::map<std::wstring, int> liveClients;
    std::map<void*, void*> blocks; // handed-out address -> allocation base
    counters counts;
    IMMNotificationClient* pNotification = nullptr;
    // Raised before it is used, so the first client gets serial 1 and 0 is never given out.
    unsigned clientSerial = 0;
    // Atomic rather than locked: object's constructor and destructor change it without taking the
    // system's lock.
    std::atomic<int> liveObjects{0};

    // Looks an endpoint up by id and returns null if there is none. It takes no lock, so the
    // caller must hold it, and pId must not be null because it is compared as a string.
    endpoint* find(const wchar_t* pId) {
        for (auto& e : endpoints)
            if (e->id == pId) return e.get();
        return nullptr;
    }
};

namespace {

// Works only while a com_system exists; without one, current() is null.
com_system::state& inner() {
    return current()->inner();
}

// IUnknown for an interface (and the interfaces it extends); counts itself among the live
// objects. The interface is a private base: COM objects are only ever deleted by their own
// Release, never through an interface pointer (which has no virtual destructor).
template <typename Interface> class object : private Interface {
  public:
    Interface* as_interface() { return this; }

    object() { ++inner().liveObjects; }
    // Virtual so that the delete in Release runs the derived destructor, such as audio_client's,
    // which lowers the count for its endpoint. It needs the current system, so the last reference
    // to an object must be dropped before the com_system goes.
    virtual ~object() { --inner().liveObjects; }
    object(const object&) = delete;
    object& operator=(const object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // The out pointer has been cleared by now, so a refused query leaves null behind. Which
        // interfaces count is left to the virtual answers().
        if (!answers(riid)) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local, since references_ no longer exists after the delete.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    // By default an object knows IUnknown and its own interface. A class whose interface extends
    // others that callers may ask for has to override this, as audio_client does.
    virtual bool answers(REFIID riid) {
        return IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(Interface));
    }

  private:
    // A new object already carries its creator's reference, so the factories below hand out
    // as_interface() without an AddRef and the receiver owes one Release.
    std::atomic<ULONG> references_{1};
};

// Copies a string, terminator included, into guarded memory that the receiver must free with
// CoTaskMemFree. With Windows' two-byte wchar_t, "Speakers" takes (8 + 1) * 2 = 18 bytes. Call it
// with the system's lock held, because guarded_alloc records the block in the shared map.
wchar_t* task_string(const std::wstring& text) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* p = static_cast<wchar_t*>(guarded_alloc(bytes));
    std::memcpy(p, text.c_str(), bytes);
    return p;
}

// Takes rendered audio and throws it away; only the number of released frames is kept. The one
// buffer, as large as the endpoint's, is handed out again for each request.
class render_client final : public object<IAudioRenderClient> {
  public:
    // The extra byte keeps the vector non-empty, and its data pointer usable, even when the frame
    // count or frame size is 0.
    render_client(UINT32 bufferFrames, UINT32 frameBytes)
        : bufferFrames_(bufferFrames), buffer_(size_t{bufferFrames} * frameBytes + 1) {}

    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** ppData) override {
        if (ppData == nullptr) return E_POINTER;
        *ppData = nullptr;
        // Measured against the whole buffer; the endpoint's current padding is not taken off.
        if (frames > bufferFrames_) return AUDCLNT_E_BUFFER_TOO_LARGE;
        *ppData = buffer_.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD) override {
        auto guard = current()->lock();
        inner().counts.renderFrames += frames;
        return S_OK;
    }

  private:
    UINT32 bufferFrames_;
    std::vector<BYTE> buffer_;
};

// Presents the endpoint's padding as one captured packet: GetNextPacketSize and GetBuffer report
// all of it, and ReleaseBuffer takes frames off it. A test supplies captured frames by setting the
// padding. The endpoint is shared, so two capture clients on it draw from the same frames.
class capture_client final : public object<IAudioCaptureClient> {
  public:
    capture_client(endpoint* pEndpoint, UINT32 frameBytes)
        : pEndpoint_(pEndpoint), frameBytes_(frameBytes) {}

    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pFrames, DWORD* pFlags,
                                        UINT64* pDevicePosition, UINT64* pQpcPosition) override {
        if (ppData == nullptr || pFrames == nullptr || pFlags == nullptr) return E_POINTER;
        auto guard = current()->lock();
        *ppData = nullptr;
        *pFrames = 0;
        *pFlags = 0;
        // The position counts the frames released through this client so far, so it is where the
        // present packet begins.
        if (pDevicePosition != nullptr) *pDevicePosition = position_;
        if (pQpcPosition != nullptr) *pQpcPosition = 0;
        // This is a success code, so SUCCEEDED holds although the data pointer is null and the
        // frame count 0.
        if (pEndpoint_->padding == 0) return AUDCLNT_S_BUFFER_EMPTY;
        // The packet is filled with zeros. With 480 frames of 8 bytes it has 480 * 8 + 1 = 3841
        // bytes. Assigning may move the storage, so a pointer from an earlier GetBuffer must not
        // be used after this.
        packet_.assign(size_t{pEndpoint_->padding} * frameBytes_ + 1, 0);
        *ppData = packet_.data();
        *pFrames = pEndpoint_->padding;
        *pFlags = pEndpoint_->captureFlags;
        ++inner().counts.captureBuffers;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
        auto guard = current()->lock();
        // Limited to what is there, so the unsigned padding cannot wrap below 0. Releasing 0
        // frames leaves the packet in place for the next GetBuffer.
        const UINT32 taken = frames < pEndpoint_->padding ? frames : pEndpoint_->padding;
        pEndpoint_->padding -= taken;
        position_ += taken;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pFrames) override {
        if (pFrames == nullptr) return E_POINTER;
        auto guard = current()->lock();
        *pFrames = pEndpoint_->padding;
        return S_OK;
    }

  private:
    endpoint* pEndpoint_;
    UINT32 frameBytes_;
    UINT64 position_ = 0;
    std::vector<BYTE> packet_;
};

// An audio client whose answers are scripted by its endpoint. It starts uninitialized; Initialize
// or InitializeSharedAudioStream makes it usable, and a refused alignment leaves it in a state
// between, where only the buffer size can be read. Calls are logged or counted in the shared state
// under the client's serial or as totals.
class audio_client final : public object<IAudioClient3> {
  public:
    explicit audio_client(endpoint* pEndpoint) : pEndpoint_(pEndpoint) {
        auto guard = current()->lock();
        // The serial ties this client to its logged calls and is what the onGetService hook
        // receives.
        serial_ = ++inner().clientSerial;
        ++inner().liveClients[pEndpoint_->id];
    }
    ~audio_client() override {
        auto guard = current()->lock();
        --inner().liveClients[pEndpoint_->id];
    }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE shareMode, DWORD flags,
                                         REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                                         const WAVEFORMATEX* pFormat, LPCGUID) override {
        if (pFormat == nullptr) return E_POINTER;
        auto guard = current()->lock();
        // Logged before any decision, so the refused attempts and repeated calls show up in
        // initialize_calls() as well.
        initialize_call call{serial_, shareMode, flags, bufferDuration, periodicity, {}};
        copy_format(pFormat, &call.format);
        inner().initializeCalls.push_back(call);
        // Comes before the script is read, so a repeated call on a working client uses up no
        // answer.
        if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
        // Answers are used up from the front, one per attempt, and an empty list means S_OK. The
        // list belongs to the endpoint: with an alignment error followed by S_OK, the first
        // attempt fails and the second succeeds, even if it is made on a new client.
        std::vector<HRESULT>& answers = pEndpoint_->initializeAnswers;
        HRESULT hr = S_OK;
        if (!answers.empty()) {
            hr = answers.front();
            answers.erase(answers.begin());
        }
        // Remembered so that GetBufferSize can then tell the caller which aligned size to try, as
        // WASAPI does after this error.
        if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) notAligned_ = true;
        if (SUCCEEDED(hr)) become_initialized(pFormat, flags);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pFrames) override {
        if (pFrames == nullptr) return E_POINTER;
        auto guard = current()->lock();
        // A working client reports its real size. After an alignment error the aligned size is
        // reported although the client is not initialized; otherwise the query is refused.
        if (initialized_) {
            *pFrames = bufferFrames_;
        } else if (notAligned_) {
            *pFrames = pEndpoint_->alignedBufferFrames;
        } else {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* pLatency) override {
        if (pLatency == nullptr) return E_POINTER;
        *pLatency = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pFrames) override {
        if (pFrames == nullptr) return E_POINTER;
        auto guard = current()->lock();
        // Counted before the check, so queries on an uninitialized client are included.
        ++inner().counts.paddingQueries;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        *pFrames = pEndpoint_->padding;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE shareMode,
                                                const WAVEFORMATEX* pFormat,
                                                WAVEFORMATEX** ppClosest) override {
        if (pFormat == nullptr) return E_POINTER;
        if (ppClosest != nullptr) *ppClosest = nullptr;
        auto guard = current()->lock();
        // The format itself is not examined: shared mode accepts any, and exclusive mode gives the
        // endpoint's set answer.
        return shareMode == AUDCLNT_SHAREMODE_EXCLUSIVE ? pEndpoint_->exclusiveSupport : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppFormat) override {
        if (ppFormat == nullptr) return E_POINTER;
        auto guard = current()->lock();
        *ppFormat = nullptr;
        if (FAILED(pEndpoint_->mixFormatResult)) return pEndpoint_->mixFormatResult;
        const std::vector<uint8_t>& bytes = pEndpoint_->mixFormat;
        // Each call hands out a new copy that the caller must free with CoTaskMemFree. It is
        // exactly as long as the endpoint's format, so reading a plain format as an extensible one
        // runs into the guard page.
        void* p = guarded_alloc(bytes.size());
        std::memcpy(p, bytes.data(), bytes.size());
        *ppFormat = static_cast<WAVEFORMATEX*>(p);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* pDefault,
                                              REFERENCE_TIME* pMinimum) override {
        // REFERENCE_TIME counts units of 100 ns, so these are 10 ms and 3 ms. Either pointer may
        // be null.
        if (pDefault != nullptr) *pDefault = 100000;
        if (pMinimum != nullptr) *pMinimum = 30000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        auto guard = current()->lock();
        // Starts, stops and resets are counted as calls made, whether or not they succeed.
        ++inner().counts.starts;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        return pEndpoint_->startResult;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        auto guard = current()->lock();
        ++inner().counts.stops;
        return initialized_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        auto guard = current()->lock();
        ++inner().counts.resets;
        return initialized_ ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
        auto guard = current()->lock();
        // As in WASAPI, the event can be set only after initialization.
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        inner().events[pEndpoint_->id] = event;
        return S_OK;
    }
    // Makes a render or capture service in three steps: fetch the hook, run it, then check the
    // state and build the object. The hook runs before the checks, so it sees failing requests
    // too, and a result it changes already applies to the same call.
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        std::function<void(unsigned)> hook;
        {
            auto guard = current()->lock();
            // Copied under the lock but called without it: a hook may block for long, as in the
            // full-queue test, and other threads must still be able to use the fake meanwhile.
            hook = pEndpoint_->onGetService;
        }
        if (hook) hook(serial_);
        UINT32 bufferFrames = 0;
        UINT32 frameBytes = 0;
        {
            auto guard = current()->lock();
            // The endpoint's scripted failure comes first, ahead of the check for initialization
            // and for the interface asked for.
            if (FAILED(pEndpoint_->serviceResult)) return pEndpoint_->serviceResult;
            if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
            bufferFrames = bufferFrames_;
            frameBytes = frameBytes_;
        }
        if (IsEqualIID(riid, __uuidof(IAudioRenderClient))) {
            if (pEndpoint_->flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
            *ppv = (new render_client(bufferFrames, frameBytes))->as_interface();
            return S_OK;
        }
        if (IsEqualIID(riid, __uuidof(IAudioCaptureClient))) {
            // A capture service on a render endpoint is allowed only if the client was initialized
            // with the loopback flag.
            if (pEndpoint_->flow != eCapture && !loopback_) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
            *ppv = (new capture_client(pEndpoint_, frameBytes))->as_interface();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE IsOffloadCapable(AUDIO_STREAM_CATEGORY, WINBOOL* pCapable) override {
        if (pCapable == nullptr) return E_POINTER;
        *pCapable = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetClientProperties(const AudioClientProperties*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSizeLimits(const WAVEFORMATEX*, WINBOOL, REFERENCE_TIME*,
                                                  REFERENCE_TIME*) override {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetSharedModeEnginePeriod(const WAVEFORMATEX* pFormat,
                                                        UINT32* pDefault, UINT32* pFundamental,
                                                        UINT32* pMinimum,
                                                        UINT32* pMaximum) override {
        if (pFormat == nullptr || pDefault == nullptr || pFundamental == nullptr ||
            pMinimum == nullptr || pMaximum == nullptr) {
            return E_POINTER;
        }
        auto guard = current()->lock();
        // The periods are written only on success; a scripted failure leaves the caller's four
        // values as they were.
        if (FAILED(pEndpoint_->enginePeriodResult)) return pEndpoint_->enginePeriodResult;
        *pDefault = pEndpoint_->defaultPeriod;
        *pFundamental = pEndpoint_->fundamentalPeriod;
        *pMinimum = pEndpoint_->minPeriod;
        *pMaximum = pEndpoint_->maxPeriod;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentSharedModeEnginePeriod(WAVEFORMATEX**, UINT32*) override {
        return E_NOTIMPL;
    }
    // The IAudioClient3 way to initialize. It logs to its own list and takes one fixed result from
    // the endpoint instead of using up initializeAnswers, so a test can refuse this path and still
    // let Initialize succeed.
    HRESULT STDMETHODCALLTYPE InitializeSharedAudioStream(DWORD flags, UINT32 periodInFrames,
                                                          const WAVEFORMATEX* pFormat,
                                                          LPCGUID) override {
        if (pFormat == nullptr) return E_POINTER;
        auto guard = current()->lock();
        inner().sharedCalls.push_back({serial_, flags, periodInFrames});
        if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
        const HRESULT hr = pEndpoint_->sharedStreamResult;
        if (SUCCEEDED(hr)) become_initialized(pFormat, flags);
        return hr;
    }

    unsigned serial() const { return serial_; }

  protected:
    bool answers(REFIID riid) override {
        // Qualified: inside the class the bases' own names are private.
        if (IsEqualIID(riid, __uuidof(::IAudioClient3))) return pEndpoint_->offersClient3;
        return IsEqualIID(riid, __uuidof(::IUnknown)) ||
               IsEqualIID(riid, __uuidof(::IAudioClient)) ||
               IsEqualIID(riid, __uuidof(::IAudioClient2));
    }

  private:
    // Copies a format of either length into the long form. cbSize counts the bytes after
    // WAVEFORMATEX: the extensible form has 18 + 22 = 40, a plain one with cbSize 0 only 18, and
    // the rest stays zero. Longer formats are cut to the 40 bytes that fit.
    static void copy_format(const WAVEFORMATEX* pFormat, WAVEFORMATEXTENSIBLE* pCopy) {
        std::memset(pCopy, 0, sizeof(*pCopy));
        size_t bytes = sizeof(WAVEFORMATEX) + pFormat->cbSize;
        if (bytes > sizeof(*pCopy)) bytes = sizeof(*pCopy);
        std::memcpy(pCopy, pFormat, bytes);
    }
    // Under the system's lock.
    void become_initialized(const WAVEFORMATEX* pFormat, DWORD flags) {
        // Both ways to initialize end here. The buffer size is taken from the endpoint at this
        // moment, so a later change there does not affect this client, and the frame size comes
        // from the caller's format.
        initialized_ = true;
        notAligned_ = false;
        loopback_ = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        bufferFrames_ = pEndpoint_->bufferFrames;
        frameBytes_ = pFormat->nBlockAlign;
    }

    endpoint* pEndpoint_;
    unsigned serial_ = 0;
    bool initialized_ = false;
    bool notAligned_ = false;
    bool loopback_ = false;
    UINT32 bufferFrames_ = 0;
    UINT32 frameBytes_ = 0;
};

// A read-only store with two properties, the endpoint's name and its device format. Values are
// read from the endpoint at the time of the call.
class property_store final : public object<IPropertyStore> {
  public:
    explicit property_store(endpoint* pEndpoint) : pEndpoint_(pEndpoint) {}

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* pCount) override {
        if (pCount == nullptr) return E_POINTER;
        *pCount = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* pKey) override {
        if (pKey == nullptr) return E_POINTER;
        if (index > 1) return E_INVALIDARG;
        *pKey = index == 0 ? kFriendlyName : kDeviceFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pValue) override {
        if (pValue == nullptr) return E_POINTER;
        // Cleared first, so an unknown key, or an endpoint without a device format, gives S_OK
        // with an empty value and not an error.
        std::memset(pValue, 0, sizeof(*pValue));
        pValue->vt = VT_EMPTY;
        auto guard = current()->lock();
        if (same_key(key, kFriendlyName)) {
            pValue->vt = VT_LPWSTR;
            pValue->pwszVal = task_string(pEndpoint_->name);
        } else if (same_key(key, kDeviceFormat) && !pEndpoint_->deviceFormat.empty()) {
            const std::vector<uint8_t>& bytes = pEndpoint_->deviceFormat;
            // The blob is a guarded copy owned by the receiver; prop_variant_clear frees it.
            pValue->vt = VT_BLOB;
            pValue->blob.cbSize = static_cast<ULONG>(bytes.size());
            pValue->blob.pBlobData = static_cast<BYTE*>(guarded_alloc(bytes.size()));
            std::memcpy(pValue->blob.pBlobData, bytes.data(), bytes.size());
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

  private:
    endpoint* pEndpoint_;
};

class device final : public object<IMMDevice> {
  public:
    explicit device(endpoint* pEndpoint) : pEndpoint_(pEndpoint) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        {
            // The lock is held just for the count and the scripted result. It is let go before the
            // client is built, because audio_client's constructor takes it itself.
            auto guard = current()->lock();
            // Failed activations are counted too.
            ++inner().counts.activations;
            if (FAILED(pEndpoint_->activateResult)) return pEndpoint_->activateResult;
        }
        if (!IsEqualIID(iid, __uuidof(IAudioClient)) && !IsEqualIID(iid, __uuidof(IAudioClient2)) &&
            !IsEqualIID(iid, __uuidof(IAudioClient3))) {
            return E_NOINTERFACE;
        }
        *ppv = (new audio_client(pEndpoint_))->as_interface();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** ppStore) override {
        if (ppStore == nullptr) return E_POINTER;
        *ppStore = (new property_store(pEndpoint_))->as_interface();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppId) override {
        if (ppId == nullptr) return E_POINTER;
        auto guard = current()->lock();
        *ppId = task_string(pEndpoint_->id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* pState) override {
        if (pState == nullptr) return E_POINTER;
        auto guard = current()->lock();
        *pState = pEndpoint_->state;
        return S_OK;
    }

  private:
    endpoint* pEndpoint_;
};

// A snapshot of the endpoints that matched when it was made: a later change of state does not
// alter the list. It stores plain pointers into the system, and each Item call wraps one in a new
// device object.
class collection final : public object<IMMDeviceCollection> {
  public:
    explicit collection(std::vector<endpoint*> endpoints) : endpoints_(std::move(endpoints)) {}

    HRESULT STDMETHODCALLTYPE GetCount(UINT* pCount) override {
        if (pCount == nullptr) return E_POINTER;
        *pCount = static_cast<UINT>(endpoints_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** ppDevice) override {
        if (ppDevice == nullptr) return E_POINTER;
        *ppDevice = nullptr;
        if (index >= endpoints_.size()) return E_INVALIDARG;
        *ppDevice = (new device(endpoints_[index]))->as_interface();
        return S_OK;
    }

  private:
    std::vector<endpoint*> endpoints_;
};

class enumerator final : public object<IMMDeviceEnumerator> {
  public:
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                 IMMDeviceCollection** ppDevices) override {
        if (ppDevices == nullptr) return E_POINTER;
        std::vector<endpoint*> found;
        {
            auto guard = current()->lock();
            for (auto& e : inner().endpoints) {
                // The mask is a set of bits, so an endpoint is listed if its state is any of those
                // asked for; eAll takes both directions.
                if ((flow == eAll || e->flow == flow) && (e->state & stateMask) != 0)
                    found.push_back(e.get());
            }
        }
        *ppDevices = (new collection(std::move(found)))->as_interface();
        return S_OK;
    }
    // Finds the default device for a direction. The role is ignored, so there is one default for
    // rendering and one for capture.
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole,
                                                      IMMDevice** ppEndpoint) override {
        if (ppEndpoint == nullptr) return E_POINTER;
        *ppEndpoint = nullptr;
        endpoint* pEndpoint = nullptr;
        {
            auto guard = current()->lock();
            // Anything other than eCapture gets the render default.
            const std::wstring& id =
                flow == eCapture ? inner().defaultCapture : inner().defaultRender;
            pEndpoint = inner().find(id.c_str());
            // No default, an id without an endpoint, and a default that is not active all give the
            // same answer; no other endpoint is picked instead.
            if (id.empty() || pEndpoint == nullptr || pEndpoint->state != DEVICE_STATE_ACTIVE)
                return kNotFound;
        }
        *ppEndpoint = (new device(pEndpoint))->as_interface();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pId, IMMDevice** ppDevice) override {
        if (pId == nullptr || ppDevice == nullptr) return E_POINTER;
        *ppDevice = nullptr;
        endpoint* pEndpoint = nullptr;
        {
            auto guard = current()->lock();
            pEndpoint = inner().find(pId);
            if (pEndpoint == nullptr) return kNotFound;
        }
        *ppDevice = (new device(pEndpoint))->as_interface();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) override {
        if (pClient == nullptr) return E_POINTER;
        // The enumerator keeps its own reference while the client is registered; unregistering
        // gives it back.
        pClient->AddRef();
        auto guard = current()->lock();
        inner().pNotification = pClient;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) override {
        if (pClient == nullptr) return E_POINTER;
        {
            auto guard = current()->lock();
            // Only the client that is registered at present can be removed; any other gets not
            // found and loses no reference.
            if (inner().pNotification != pClient) return kNotFound;
            inner().pNotification = nullptr;
        }
        // Done after the lock is let go, because the last Release runs the client's own code.
        pClient->Release();
        return S_OK;
    }
};

// The ole32 functions.
HRESULT WINAPI co_initialize_ex(void*, DWORD) {
    auto guard = current()->lock();
    ++inner().counts.coInitializeCalls;
    // One entry per call with the calling thread's id, so a test can check that a given thread
    // entered and left COM equally often. The call itself succeeds on any thread.
    inner().counts.coInitializeThreads.push_back(GetCurrentThreadId());
    return S_OK;
}

void WINAPI co_uninitialize() {
    auto guard = current()->lock();
    ++inner().counts.coUninitializeCalls;
    inner().counts.coUninitializeThreads.push_back(GetCurrentThreadId());
}

HRESULT WINAPI co_create_instance(REFCLSID clsid, LPUNKNOWN pOuter, DWORD, REFIID iid,
                                  LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pOuter != nullptr) return CLASS_E_NOAGGREGATION;
    // The device enumerator is the only class the fake can create. The count below is raised after
    // these checks, so it holds only successful creations.
    if (!IsEqualCLSID(clsid, kClsidEnumerator)) return REGDB_E_CLASSNOTREG;
    if (!IsEqualIID(iid, __uuidof(IMMDeviceEnumerator))) return E_NOINTERFACE;
    {
        auto guard = current()->lock();
        ++inner().counts.enumeratorsCreated;
    }
    *ppv = (new enumerator())->as_interface();
    return S_OK;
}

void WINAPI co_task_mem_free(LPVOID p) {
    guarded_free(p);
}

// Frees what property_store::GetValue allocates, which is a string or a blob; other types own
// nothing here. The value ends up as VT_EMPTY, so clearing it again frees nothing.
HRESULT WINAPI prop_variant_clear(PROPVARIANT* pValue) {
    if (pValue == nullptr) return E_POINTER;
    if (pValue->vt == VT_LPWSTR) guarded_free(pValue->pwszVal);
    if (pValue->vt == VT_BLOB) guarded_free(pValue->blob.pBlobData);
    std::memset(pValue, 0, sizeof(*pValue));
    pValue->vt = VT_EMPTY;
    return S_OK;
}

// Writes a GUID as text. The 39 characters are 2 braces, 32 hex digits, 4 hyphens and the
// terminator. As with the real function, a buffer that is too small gives 0, and nothing is
// written to it.
int WINAPI string_from_guid2(REFGUID guid, LPOLESTR pText, int capacity) {
    wchar_t text[39];
    std::swprintf(text, 39, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    if (pText == nullptr || capacity < 39) return 0;
    std::memcpy(pText, text, sizeof(text));
    return 39;
}

template <typename Proc> void* untyped(Proc proc) {
    return reinterpret_cast<void*>(proc);
}

// The entries are matched by position, so their order must be that of the fields of
// bv::ole32_functions; being untyped, two swapped entries would still compile.
const bv::ole32_functions kOle32 = {
    untyped(&co_initialize_ex), untyped(&co_uninitialize),    untyped(&co_create_instance),
    untyped(&co_task_mem_free), untyped(&prop_variant_clear), untyped(&string_from_guid2),
};

} // namespace

// Null outside the lifetime of a com_system.
com_system* current() {
    return gCurrent;
}

com_system::com_system() : state_(std::make_unique<state>()) {
    EXPECT_EQ(gCurrent, nullptr) << "one fake COM system at a time";
    // Set before the table is installed, so that the fake functions have a system from the first
    // call on. The destructor undoes the two in reverse order.
    gCurrent = this;
    bv::set_ole32_substitute(&kOle32);
}

com_system::~com_system() {
    bv::set_ole32_substitute(nullptr);
    gCurrent = nullptr;
}

endpoint& com_system::add_endpoint(EDataFlow flow, const std::wstring& id,
                                   const std::wstring& name) {
    auto guard = lock();
    auto e = std::make_unique<endpoint>();
    e->id = id;
    e->name = name;
    e->flow = flow;
    // A new endpoint starts as 32-bit float stereo at 48 kHz, with the same bytes as its device
    // format; a test may change either through the returned reference.
    e->mixFormat = extensible_format(true, 32, 2, 48000);
    e->deviceFormat = e->mixFormat;
    std::wstring& defaultId = flow == eCapture ? state_->defaultCapture : state_->defaultRender;
    // The first endpoint added for a direction becomes its default, and later ones leave it alone;
    // set_default changes it.
    if (defaultId.empty()) defaultId = id;
    state_->endpoints.push_back(std::move(e));
    return *state_->endpoints.back();
}

void com_system::set_default(EDataFlow flow, const std::wstring& id) {
    // The id is not checked: an unknown one makes GetDefaultAudioEndpoint answer not found.
    auto guard = lock();
    (flow == eCapture ? state_->defaultCapture : state_->defaultRender) = id;
}

std::vector<initialize_call> com_system::initialize_calls() {
    auto guard = lock();
    // A copy made under the lock, so the test can go through it while other threads go on calling.
    return state_->initializeCalls;
}

std::vector<shared_stream_call> com_system::shared_stream_calls() {
    auto guard = lock();
    return state_->sharedCalls;
}

counters com_system::count() {
    auto guard = lock();
    return state_->counts;
}

IMMNotificationClient* com_system::notification_client() {
    auto guard = lock();
    // Handed out without an AddRef, so it is good only as long as the client stays registered or
    // the caller holds a reference.
    return state_->pNotification;
}

HANDLE com_system::event_of(const std::wstring& endpointId) {
    auto guard = lock();
    const auto it = state_->events.find(endpointId);
    // Null means that no client on this endpoint has set an event.
    return it == state_->events.end() ? nullptr : it->second;
}

int com_system::live_objects() {
    return state_->liveObjects.load();
}

int com_system::live_blocks() {
    auto guard = lock();
    return static_cast<int>(state_->blocks.size());
}

int com_system::live_clients(const std::wstring& endpointId) {
    auto guard = lock();
    // Looked up with find, as the index operator would add an entry for an unknown id.
    const auto it = state_->liveClients.find(endpointId);
    return it == state_->liveClients.end() ? 0 : it->second;
}

// Makes an initialized shared-mode client without going through a device, so no activation is
// counted. Its Initialize is an ordinary one, though: it appears in initialize_calls() and uses up
// a scripted answer. The caller gets the only reference, or null for an unknown endpoint, in which
// case the serial is not written.
IAudioClient* com_system::new_audio_client(const std::wstring& endpointId, unsigned* pSerial) {
    endpoint* pEndpoint = nullptr;
    std::vector<uint8_t> format;
    {
        // The format is copied so that the lock can be let go before the constructor and
        // Initialize, which both take it.
        auto guard = lock();
        pEndpoint = state_->find(endpointId.c_str());
        if (pEndpoint == nullptr) return nullptr;
        format = pEndpoint->mixFormat;
    }
    auto* pClient = new audio_client(pEndpoint);
    *pSerial = pClient->serial();
    IAudioClient3* pInterface = pClient->as_interface();
    const HRESULT hr =
        pInterface->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 300000,
                               0, reinterpret_cast<const WAVEFORMATEX*>(format.data()), nullptr);
    EXPECT_EQ(hr, S_OK);
    return pInterface;
}

std::vector<uint8_t> extensible_format(bool isFloat, WORD bits, WORD channels, DWORD rate) {
    WAVEFORMATEXTENSIBLE wf;
    // Cleared as a whole because the structure is returned as raw bytes.
    std::memset(&wf, 0, sizeof(wf));
    wf.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wf.Format.nChannels = channels;
    wf.Format.nSamplesPerSec = rate;
    wf.Format.wBitsPerSample = bits;
    // Bytes per frame: 2 channels of 32 bits give 2 * 32 / 8 = 8, and at 48000 frames a second the
    // next line gives 384000 bytes.
    wf.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wf.Format.nAvgBytesPerSec = rate * wf.Format.nBlockAlign;
    wf.Format.cbSize = sizeof(wf) - sizeof(WAVEFORMATEX);
    wf.Samples.wValidBitsPerSample = bits;
    // Only stereo gets a speaker layout; with other channel counts the mask stays 0, meaning none
    // is given.
    wf.dwChannelMask = channels == 2 ? KSAUDIO_SPEAKER_STEREO : 0;
    wf.SubFormat = isFloat ? kSubtypeFloat : kSubtypePcm;
    const auto* p = reinterpret_cast<const uint8_t*>(&wf);
    return std::vector<uint8_t>(p, p + sizeof(wf));
}

std::vector<uint8_t> plain_pcm_format(WORD bits, WORD channels, DWORD rate) {
    // The head of the extensible form, with the plain tag and no extra bytes.
    std::vector<uint8_t> bytes = extensible_format(false, bits, channels, rate);
    // Worked on as a local copy, since the byte vector is not a WAVEFORMATEX object itself.
    WAVEFORMATEX head;
    std::memcpy(&head, bytes.data(), sizeof(head));
    head.wFormatTag = WAVE_FORMAT_PCM;
    head.cbSize = 0;
    std::memcpy(bytes.data(), &head, sizeof(head));
    // Cut to the 18 bytes of WAVEFORMATEX, so that nothing follows the header when the format is
    // handed out in guarded memory.
    bytes.resize(sizeof(head));
    return bytes;
}

// Allocates a block that ends exactly where a no-access page begins, so that reading or writing
// even one byte past it faults at once. Each block takes whole pages of its own, and live_blocks()
// counts it until guarded_free.
void* guarded_alloc(size_t bytes) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    // Rounds up to whole pages, with at least one. With pages of 4096 bytes, 18 and 4096 bytes
    // need 1 page, 4097 need 2, and 0 gets 1.
    const size_t dataPages = (bytes + page - 1) / page + (bytes == 0 ? 1 : 0);
    auto* pBase = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, (dataPages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (pBase == nullptr) {
        ADD_FAILURE() << "VirtualAlloc failed";
        return nullptr;
    }
    DWORD previous = 0;
    VirtualProtect(pBase + dataPages * page, page, PAGE_NOACCESS, &previous);
    // Placed back from the guard page: 18 bytes in one page of 4096 start at offset 4078. The
    // address is therefore usually not the allocation's base, which is why the map keeps both.
    void* p = pBase + dataPages * page - bytes;
    current()->inner().blocks[p] = pBase; // callers hold the system's lock or own the system
    return p;
}

// Frees a block from guarded_alloc and accepts null, as CoTaskMemFree does. It takes the system's
// lock itself.
void guarded_free(void* p) {
    if (p == nullptr) return;
    void* pBase = nullptr;
    {
        auto guard = current()->lock();
        auto& blocks = current()->inner().blocks;
        const auto it = blocks.find(p);
        // Also catches a second free, because the first one removed the entry. The test fails but
        // goes on, and the pointer is left alone.
        if (it == blocks.end()) {
            ADD_FAILURE() << "CoTaskMemFree of a block the fake did not hand out: " << p;
            return;
        }
        pBase = it->second;
        blocks.erase(it);
    }
    // MEM_RELEASE needs the base address and a size of 0, and gives back the data and guard pages
    // together, so later use of the block faults.
    VirtualFree(pBase, 0, MEM_RELEASE);
}

} // namespace fake
