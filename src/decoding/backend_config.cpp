/*
 * Builds a zeroed backend config that carries nothing but the preferred sample format.
 */
#include "brivane.h"

extern "C" {

BV_API bv_decoding_backend_config bv_decoding_backend_config_init(bv_format preferredFormat) {
    bv_decoding_backend_config config{};
    config.preferredFormat = preferredFormat;
    return config;
}

} // extern "C"
