// The command interface without a thread of its own: every command runs at once on the posting
// thread. Stands in until the context has its command thread.
#include "backends/wasapi/wasapi.h"

namespace bv {

bv_result wasapi_commands_init(bv_context*) {
    return BV_SUCCESS;
}

void wasapi_commands_uninit(bv_context*) {}

bv_result wasapi_post_command(wasapi_context*, const wasapi_command& command) {
    if (command.code == kWasapiCommandCreateService) wasapi_execute_create_service(command);
    return BV_SUCCESS;
}

} // namespace bv
