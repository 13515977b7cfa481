// The contract between the device core (src/device/) and a backend (src/backends/<name>/), and
// the services of the core a backend may use. Backends include this header and nothing else from
// src/device/.
//
// A backend is one constant bv_backend_ops table, filled with designated initialisers in slot
// order, which its initContext copies into the context. A null slot is an unsupported operation:
// the core answers it with the documented result and never calls through it. A backend with
// readFrames, writeFrames or runDataLoop is worker-driven (the device's worker thread runs it);
// one with none of them is callback-driven (its own audio thread calls
// bv_device_handle_backend_data_callback, between startDevice and stopDevice, one thread per
// direction at a time).
//
// Every context, device, config, descriptor, info and callback the core passes is non-null; what
// else the core has checked is said per slot. "App thread" is the thread in the public call
// named.
//
// initContext      bv_context_init, app thread, no lock. The context holds its allocation
//                  callbacks, log, error callback, thread settings, user data and platform
//                  libraries; `backend` is not set yet. pCallbacks is the context's own table,
//                  zeroed (custom: the config's copy). On failure the backend releases what it
//                  made: uninitContext is not called for a failed initContext.
// uninitContext    bv_context_uninit, or a context init that fails after initContext succeeded;
//                  app thread, no lock, every device of the context gone. Result ignored.
// enumerateDevices app thread, under the enumeration lock: must not enumerate the same context.
//                  Calls back once per endpoint with a zero-filled info, stops on false.
// getDeviceInfo    app thread (also inside bv_device_init, naming the endpoint), under the
//                  device-information lock. The info is zeroed with the id copied in when the id
//                  is non-null (null: the default endpoint); deviceType is the caller's value,
//                  unchecked. Fills name, isDefault and the native formats; the core derives the
//                  summary fields.
// initDevice       bv_device_init, app thread, no lock. The config is validated (type 1 to 4, at
//                  most 32 channels, maps without repeats); the device holds its context, the
//                  config's copies and its lock and events, its backend state is zeroed and its
//                  state is uninitialised; both descriptors are filled, periodCount at least 1.
//                  Writes back format, channels (1 to 32), rate, map and period of each used side.
//                  On failure the backend releases what it made; after a success uninitDevice
//                  follows exactly once, also when a later step of the init fails.
// uninitDevice     bv_device_uninit or a failed init, app thread, no lock. The device is stopped,
//                  its worker has ended and no data callback runs. Result ignored.
// startDevice      Worker-driven: worker thread, state starting, while the app thread holds the
//                  transition lock and waits. Callback-driven: app thread under the transition
//                  lock; audio may be delivered from then on. A failure leaves the device stopped
//                  and is what bv_device_start returns.
// stopDevice       Worker-driven: worker thread, once the data loop has returned, before the state
//                  reads stopped; result ignored. Callback-driven: app thread under the transition
//                  lock, state stopping; no audio may be delivered after it returns, and its
//                  result is what bv_device_stop returns.
// readFrames       Worker thread, in the default loop while the state is started: 1 frame up to
// writeFrames      the staging capacity, internal format (pFramesWritten may be null). Block until
//                  frames have moved, and return promptly, with the count so far (possibly 0),
//                  once device_state() is no longer started.
// runDataLoop      Worker thread, state started, after startDevice. Moves frames through the
//                  building blocks below until device_state() is no longer started.
// wakeDataLoop     App thread in bv_device_stop under the transition lock, state stopping, while
//                  runDataLoop may be running: makes it return promptly, without blocking.
//
// A failure from readFrames, writeFrames or runDataLoop ends the run: the core posts it through
// bv_report_error, calls stopDevice and stops the device. A callback-driven stream that ends by
// itself (its server went away) is reported through device_report_stopped below, from the
// backend's own thread; stopDevice is then not called for that run, so the backend must not
// expect it and must leave the stream's remains to uninitDevice. No slot calls bv_device_start,
// bv_device_stop or bv_device_uninit on its own device (the core refuses calls from its
// callbacks' threads), nor the device's stop callback: the core calls it once the state reads
// stopped. On the audio path (transfers, data loops, callback-driven audio threads) nothing
// allocates or takes a lock that application threads hold; the building blocks keep to that.
#pragma once

#include "brivane.h"

#include <atomic>
#include <cstdint>

// Posts a formatted message at error level to the context's log, then hands the same text to the
// context's error callback with the device concerned (null during device init). Does nothing for
// a null context. Callers return the result that caused the message themselves.
void bv_report_error(bv_context* pContext, bv_device* pDevice, const char* pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

namespace bv {

// Bytes of every staging buffer on the audio path; capacities in frames derive from it.
inline constexpr uint32_t kStagingBufferSize = 4096;

inline uint32_t device_state(const bv_device* pDevice) {
    return std::atomic_ref<const uint32_t>(pDevice->state).load(std::memory_order_seq_cst);
}

inline uint32_t frame_bytes(bv_format format, uint32_t channels) {
    return bv_get_bytes_per_sample(format) * channels;
}

// Building blocks of the data path, for the audio thread only. Device non-null, frame counts
// above zero, buffers in the formats named.
// The client invocation step: the data callback with master volume, pre-clearing and clipping,
// in the client formats.
void device_call_client(bv_device* pDevice, void* pFramesOut, const void* pFramesIn,
                        uint32_t frameCount);
// Fills frameCount frames of the internal playback format from the client.
void device_pull_playback_frames(bv_device* pDevice, uint32_t frameCount, void* pFramesOut);
// Hands internal capture frames to the client.
void device_push_capture_frames(bv_device* pDevice, uint32_t frameCountInDeviceFormat,
                                const void* pFramesInDeviceFormat);
// Duplex devices whose capture and playback arrive at different moments: capture into the ring,
// and playback from it through the client.
bv_result device_duplex_capture_to_ring(bv_device* pDevice, uint32_t frameCountInDeviceFormat,
                                        const void* pFramesInDeviceFormat, bv_pcm_rb* pRB);
bv_result device_duplex_ring_to_playback(bv_device* pDevice, uint32_t frameCount,
                                         void* pFramesInInternalFormat, bv_pcm_rb* pRB);

// The period of a backend with a minimum: the descriptor's request in frames, else in
// milliseconds, else the profile's default (at the native rate, the descriptor's rate or 48000),
// raised to minimumMilliseconds at the native rate; the minimum alone without a descriptor.
inline uint32_t period_with_minimum(const bv_device_descriptor* pDescriptor, uint32_t nativeRate,
                                    bv_performance_profile profile, uint32_t minimumMilliseconds) {
    const uint32_t minimum = nativeRate * minimumMilliseconds / 1000;
    if (pDescriptor == nullptr) return minimum;
    const uint32_t requested =
        bv_calculate_buffer_size_in_frames_from_descriptor(pDescriptor, nativeRate, profile);
    return requested < minimum ? minimum : requested;
}

// Completes the client side from the internal side and builds the converters; used by init and
// by backends that re-create a direction's stream while the device is stopped.
bv_result device_post_init(bv_device* pDevice, bv_device_type deviceType);

// Callback-driven backends whose stream ended without a stop request: moves the state from
// started to stopped and, when this call made that move, calls the stop callback on the calling
// thread, which counts as inside the device's callbacks for that time (a start, stop or uninit
// from the callback is refused). Returns whether it made the move: false when the device was
// not started, or when an application thread is inside bv_device_stop, which then finishes the
// stop and calls the callback itself. Takes no lock and never waits, so any backend thread may
// call it, at most once per run having an effect. The backend keeps the device record alive
// until the call has returned (uninitDevice waits for it).
bool device_report_stopped(bv_device* pDevice);

// Callback-driven duplex devices whose capture period changed: replaces the duplex ring with one
// for the new internal capture period, primed with silence as at init. Only while no audio is
// being delivered in either direction (between two process calls of a backend that delivers
// both on one thread, in turn with them). On failure the old ring stays and the failure is
// returned. Allocates: not for the process call itself.
bv_result device_rebuild_duplex_ring(bv_device* pDevice, uint32_t capturePeriodSizeInFrames);
// For a backend's own threads outside the slots (the system's endpoint notifications), which
// stop a device, change its streams and restart it as one step. lock takes the device's
// transition lock and answers true when the device is stopped or started; for a device that is
// uninitialised (being made or torn down) it answers false and holds nothing. Under the lock,
// stop_locked and start_locked do what bv_device_stop and bv_device_start do
// (BV_INVALID_OPERATION from the wrong state), and uninit waits: it marks the device
// uninitialised under the same lock, stopping it first if the step left it started. The device
// must stay valid while such a thread may call lock (the backend unregisters the thread's source
// in uninitDevice). Never from a slot or a data callback: they would wait for their own thread.
bool device_lock_transitions(bv_device* pDevice);
void device_unlock_transitions(bv_device* pDevice);
bv_result device_stop_locked(bv_device* pDevice);
bv_result device_start_locked(bv_device* pDevice);

} // namespace bv
