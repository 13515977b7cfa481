// The Layer III bit reservoir.
#include "codecs/mp3/mp3_reservoir.h"

#include <cstring>

namespace bv::mp3 {

bool reservoir_join(const ::mp3_layer3_state& state, uint32_t mainDataBegin, const uint8_t* pFrame,
                    uint32_t frameBytes, main_data* pOut) {
    uint32_t held = state.reservoirSize > 0 ? static_cast<uint32_t>(state.reservoirSize) : 0;
    if (held > kReservoirCapacity) held = kReservoirCapacity;
    const uint32_t back = mainDataBegin < held ? mainDataBegin : held;
    if (frameBytes > kMaxFrameMainData) frameBytes = kMaxFrameMainData;
    // The newest bytes sit at the end of the held ones: with 300 held and 100 wanted, the copy
    // starts at offset 200.
    std::memcpy(pOut->bytes, state.reservoir + held - back, back);
    if (frameBytes > 0) std::memcpy(pOut->bytes + back, pFrame, frameBytes);
    pOut->size = back + frameBytes;
    std::memset(pOut->bytes + pOut->size, 0, kMainDataPadding);
    // Even on false pOut is filled, so reservoir_keep can still save this frame's bytes for the
    // next one.
    return back == mainDataBegin;
}

void reservoir_keep(::mp3_layer3_state& state, const main_data& data, uint32_t firstUnused) {
    // A firstUnused past the end leaves an empty reservoir instead of wrapping the unsigned
    // subtractions below.
    uint32_t from = firstUnused < data.size ? firstUnused : data.size;
    // With 1000 bytes and firstUnused 200, from moves up to 489.
    if (data.size - from > kReservoirCapacity) from = data.size - kReservoirCapacity;
    const uint32_t count = data.size - from;
    std::memmove(state.reservoir, data.bytes + from, count);
    state.reservoirSize = static_cast<int32_t>(count);
}

} // namespace bv::mp3
