// Opens a context on one backend alone (named by argv[1], JACK when none is given), then with the
// default order, and prints what came of it and the warnings logged: run with a stand-in library
// first on the library path.
#include "brivane.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void on_message(void*, uint32_t level, const char* pMessage) {
    if (level == BV_LOG_LEVEL_WARNING) std::printf("warning: %s", pMessage);
}

} // namespace

int main(int argc, char** argv) {
    const char* pWanted = argc > 1 ? argv[1] : "JACK";
    bv_backend backend = bv_backend_null;
    bool known = false;
    for (int i = 0; i < BV_BACKEND_COUNT; ++i) {
        if (std::strcmp(bv_get_backend_name(static_cast<bv_backend>(i)), pWanted) == 0) {
            backend = static_cast<bv_backend>(i);
            known = true;
        }
    }
    if (!known) return 4;
    std::string label = pWanted;
    for (char& c : label)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    bv_log log;
    if (bv_log_init(nullptr, &log) != BV_SUCCESS) return 2;
    bv_log_register_callback(&log, bv_log_callback_init(on_message, nullptr));
    bv_context_config config = bv_context_config_init();
    config.pLog = &log;
    bv_context context;
    const bv_result result = bv_context_init(&backend, 1, &config, &context);
    std::printf("%s only: %d\n", label.c_str(), static_cast<int>(result));
    if (result == BV_SUCCESS) bv_context_uninit(&context);
    const bv_result fallback = bv_context_init(nullptr, 0, &config, &context);
    if (fallback != BV_SUCCESS) return 3;
    std::printf("default order: %s\n", bv_get_backend_name(context.backend));
    bv_context_uninit(&context);
    bv_log_uninit(&log);
    return result == BV_NO_BACKEND ? 0 : 1;
}
