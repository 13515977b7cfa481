// The WASAPI context's command thread and its queue of four commands.
//
// Audio clients hand out their service clients on the command thread, whatever thread opens the
// stream (an application thread, a device's worker, a notification thread of the system). The
// thread owns its COM initialisation: it enters the multithreaded apartment when it starts and
// leaves it when it ends, through the context's ole32 functions.
//
// The queue is a ring of kWasapiCommandCapacity records under commandMutex. commandSignal counts
// the queued commands, commandRoom the free slots: a poster waits for room on commandRoom with no
// lock held (the command thread needs the lock to make room), queues its command with a fresh
// completion event, and waits on that event until the command has run. Commands run one at a
// time, in the order they were queued. Quit runs last: it ends the thread once signalled.
//
// wasapi_commands_init, wasapi_commands_uninit and wasapi_post_command are declared in wasapi.h.
#pragma once

#include "backends/wasapi/wasapi.h"

#include <cstdint>

namespace bv {

// Commands queued and not yet taken by the command thread (0 to 4), read under the lock.
uint32_t wasapi_commands_pending(wasapi_context* pState);

} // namespace bv
