// Opens a context on the JACK backend alone, then with the default order, and prints what came
// of it and the warnings logged: run with a stand-in library first on the library path.
#include "brivane.h"

#include <cstdio>

namespace {

void on_message(void*, uint32_t level, const char* pMessage) {
    if (level == BV_LOG_LEVEL_WARNING) std::printf("warning: %s", pMessage);
}

} // namespace

int main() {
    bv_log log;
    if (bv_log_init(nullptr, &log) != BV_SUCCESS) return 2;
    bv_log_register_callback(&log, bv_log_callback_init(on_message, nullptr));
    bv_context_config config = bv_context_config_init();
    config.pLog = &log;
    const bv_backend jack = bv_backend_jack;
    bv_context context;
    const bv_result result = bv_context_init(&jack, 1, &config, &context);
    std::printf("jack only: %d\n", static_cast<int>(result));
    if (result == BV_SUCCESS) bv_context_uninit(&context);
    const bv_result fallback = bv_context_init(nullptr, 0, &config, &context);
    if (fallback != BV_SUCCESS) return 3;
    std::printf("default order: %s\n", bv_get_backend_name(context.backend));
    bv_context_uninit(&context);
    bv_log_uninit(&log);
    return result == BV_NO_BACKEND ? 0 : 1;
}
