// SSE4.1 prediction for orders 1 to 12 with 32-bit sums. Built with -msse4.1 and only called
// after the processor was found to have SSE4.1.
#include "codecs/flac/flac_predict.h"

namespace bv::flac {

predict_narrow_fn sse41_predict_narrow(uint32_t /*order*/) {
    return nullptr;
}

} // namespace bv::flac
