// The WASAPI context's command thread and its four-slot queue.
#include "backends/wasapi/command_queue.h"

#include "core/thread.h"

#include <cstring>

namespace {

using namespace bv;

using co_initialize_ex_proc = HRESULT(WINAPI*)(LPVOID, DWORD);
using co_uninitialize_proc = void(WINAPI*)();

// Runs the context's commands one after another on a dedicated thread and makes each poster wait
// until its command has run. wasapi_post_command copies the command into a ring slot and attaches
// an event from its own stack; command_thread takes the command, executes it and signals that
// event. Two semaphores count queued commands and free slots, while the mutex guards the ring's
// head and pending count. wasapi_commands_init must succeed before anything is posted, and
// wasapi_commands_uninit ends the thread through the same queue.
template <typename Proc> Proc symbol_as(void* pSymbol) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(pSymbol));
}

// Takes the head command; false when the thread must end (its wait failed).
bool take_command(wasapi_context* pState, wasapi_command* pCommand) {
    // Sleeps without the mutex until a command is queued, so posters can fill slots meanwhile.
    if (bv_semaphore_wait(&pState->commandSignal) != BV_SUCCESS) return false;
    bv_mutex_lock(&pState->commandMutex);
    const uint32_t index = pState->commandHead;
    *pCommand = pState->commands[index];
    // Wraps around the ring: with four slots, head 3 moves on to 0.
    pState->commandHead = (index + 1) % kWasapiCommandCapacity;
    --pState->commandPending;
    bv_mutex_unlock(&pState->commandMutex);
    // The slot counts as free only now that the command has been copied out, so a waiting poster
    // cannot overwrite it.
    bv_semaphore_release(&pState->commandRoom);
    return true;
}

uint32_t command_thread(void* pData) {
    auto* pContext = static_cast<bv_context*>(pData);
    wasapi_context* pState = wasapi_context_state(pContext);
    const auto coInitializeEx = symbol_as<co_initialize_ex_proc>(pContext->win32.pCoInitializeEx);
    const auto coUninitialize = symbol_as<co_uninitialize_proc>(pContext->win32.pCoUninitialize);
    // S_FALSE (already initialised here) still owes an uninitialisation.
    const bool comEntered =
        coInitializeEx != nullptr && SUCCEEDED(coInitializeEx(nullptr, COINIT_MULTITHREADED));

    wasapi_command command;
    while (take_command(pState, &command)) {
        if (command.code == kWasapiCommandCreateService) wasapi_execute_create_service(command);
        const bool quit = command.code == kWasapiCommandQuit;
        // Signalled after execution, because the poster returns on this event; the event lives on
        // the poster's stack and must not be touched afterwards.
        if (command.pEvent != nullptr) bv_event_signal(command.pEvent);
        if (quit) break;
    }

    // COM initialisation belongs to a thread, so it is undone here on the thread that entered it.
    if (comEntered && coUninitialize != nullptr) coUninitialize();
    return 0;
}

} // namespace

namespace bv {

bv_result wasapi_commands_init(bv_context* pContext) {
    wasapi_context* pState = wasapi_context_state(pContext);
    bv_result result = bv_mutex_init(&pState->commandMutex);
    if (result != BV_SUCCESS) return result;
    // Starts at zero, as nothing is queued yet, while commandRoom below starts with every slot
    // free.
    result = bv_semaphore_init(0, &pState->commandSignal);
    if (result != BV_SUCCESS) {
        bv_mutex_uninit(&pState->commandMutex);
        return result;
    }
    result = bv_semaphore_init(static_cast<int>(kWasapiCommandCapacity), &pState->commandRoom);
    if (result == BV_SUCCESS) {
        result = bv_thread_create(&pState->commandWorker, BV_THREAD_PRIORITY_NORMAL, 0,
                                  command_thread, pContext, &pContext->allocationCallbacks);
        if (result == BV_SUCCESS) return BV_SUCCESS;
        bv_semaphore_uninit(&pState->commandRoom);
    }
    // Failures undo the earlier steps in reverse order, so a failed init leaves no primitive
    // behind.
    bv_semaphore_uninit(&pState->commandSignal);
    bv_mutex_uninit(&pState->commandMutex);
    return result;
}

void wasapi_commands_uninit(bv_context* pContext) {
    wasapi_context* pState = wasapi_context_state(pContext);
    wasapi_command quit;
    std::memset(&quit, 0, sizeof(quit));
    quit.code = kWasapiCommandQuit;
    wasapi_post_command(pState, quit);
    // The thread uses the mutex and both semaphores, so it must have ended before they are torn
    // down.
    bv_thread_wait(&pState->commandWorker);
    bv_semaphore_uninit(&pState->commandRoom);
    bv_semaphore_uninit(&pState->commandSignal);
    bv_mutex_uninit(&pState->commandMutex);
}

// Must not be called on the command thread, which would wait for a command that only it can run.
// The result tells whether posting and waiting worked, not how the command itself fared.
bv_result wasapi_post_command(wasapi_context* pState, const wasapi_command& command) {
    bv_event done;
    bv_result result = bv_event_init(&done);
    if (result != BV_SUCCESS) return result;
    // Room first, with no lock held: the command thread takes the lock to make room.
    result = bv_semaphore_wait(&pState->commandRoom);
    if (result != BV_SUCCESS) {
        bv_event_uninit(&done);
        return result;
    }
    bv_mutex_lock(&pState->commandMutex);
    // First free slot behind the queued commands: head 3 with 2 pending gives (3 + 2) % 4 = 1.
    const uint32_t index = (pState->commandHead + pState->commandPending) % kWasapiCommandCapacity;
    pState->commands[index] = command;
    // Replaces whatever event the caller's command carried.
    pState->commands[index].pEvent = &done;
    ++pState->commandPending;
    bv_semaphore_release(&pState->commandSignal);
    bv_mutex_unlock(&pState->commandMutex);

    result = bv_event_wait(&done);
    bv_event_uninit(&done);
    return result;
}

uint32_t wasapi_commands_pending(wasapi_context* pState) {
    bv_mutex_lock(&pState->commandMutex);
    const uint32_t pending = pState->commandPending;
    bv_mutex_unlock(&pState->commandMutex);
    return pending;
}

} // namespace bv
