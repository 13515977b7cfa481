// The service clients of an audio client, which the context's command thread creates.
#include "backends/wasapi/com.h"
#include "backends/wasapi/wasapi.h"

namespace bv {

void wasapi_execute_create_service(const wasapi_command& command) {
    const auto& request = command.data.createService;
    const IID& iid = request.deviceType == bv_device_type_playback
                         ? wasapi::kIidIAudioRenderClient
                         : wasapi::kIidIAudioCaptureClient;
    *request.ppService = nullptr;
    const HRESULT hr = request.pAudioClient->GetService(iid, request.ppService);
    *request.pResult = bv_result_from_hresult(hr);
}

} // namespace bv
