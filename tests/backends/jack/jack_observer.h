// A JACK client of the test's own, beside the device under test on the same server: it lists
// connections, connects ports, changes the buffer size and measures a round trip with impulses.
// It links the JACK library directly (the library under test loads it at run time) and takes a
// name unique to the process: JACK names a client's socket after the client alone, so that two
// clients of one name on two servers at once collide, as the JACK tools (fixed names) would in
// parallel tests.
#pragma once

#include <jack/jack.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define BVTEST_UNSEEN_BY_RACE_CHECKER __attribute__((no_sanitize("thread")))
#else
#define BVTEST_UNSEEN_BY_RACE_CHECKER
#endif

namespace bvtest {

class jack_observer {
  public:
    jack_observer() {
        static std::atomic<int> counter{0};
        const std::string name =
            "bvobs-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
        jack_status_t status;
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    }
    ~jack_observer() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    jack_observer(const jack_observer&) = delete;
    jack_observer& operator=(const jack_observer&) = delete;

    bool ready() const { return client_ != nullptr; }

    // Every port of the server and the ports it is connected to.
    std::map<std::string, std::set<std::string>> connections() const {
        std::map<std::string, std::set<std::string>> out;
        const char** ports = jack_get_ports(client_, nullptr, nullptr, 0);
        for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
            auto& linked = out[ports[i]];
            const char** peers =
                jack_port_get_all_connections(client_, jack_port_by_name(client_, ports[i]));
            for (size_t j = 0; peers != nullptr && peers[j] != nullptr; ++j)
                linked.insert(peers[j]);
            jack_free(static_cast<void*>(peers));
        }
        jack_free(static_cast<void*>(ports));
        return out;
    }

    bool connect(const std::string& from, const std::string& to) const {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }

    // Asks the server for a new period and waits until it reports it.
    bool set_buffer_size(uint32_t frames) const {
        if (jack_set_buffer_size(client_, frames) != 0) return false;
        for (int i = 0; i < 500 && jack_get_buffer_size(client_) != frames; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return jack_get_buffer_size(client_) == frames;
    }

    // Sends a unit impulse every kImpulseInterval frames into `into` and listens on `from` for
    // `seconds`: the last delay heard, in frames, or -1 when nothing came back.
    long round_trip(const std::string& into, const std::string& from, double seconds) {
        jack_port_t* out =
            jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_port_t* in =
            jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        out_.store(out);
        in_.store(in);
        if (out == nullptr || in == nullptr ||
            jack_set_process_callback(client_, on_process, this) != 0 ||
            jack_activate(client_) != 0)
            return -1;
        const bool wired =
            connect(jack_port_name(out_), into) && connect(from, jack_port_name(in_));
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        jack_deactivate(client_);
        return wired ? delay_.load() : -1;
    }

  private:
    static constexpr uint64_t kImpulseInterval = 16384;

    // The port buffers live in the server's shared memory: the device under test writes the
    // buffer this client reads, in the same process, ordered by the server's futexes, which a
    // race checker cannot see. This client's own accesses are therefore left out of its view.
    BVTEST_UNSEEN_BY_RACE_CHECKER static int on_process(jack_nframes_t frames, void* pArg) {
        auto* self = static_cast<jack_observer*>(pArg);
        // The ports are handed over through atomics: the library's own ordering of the threads
        // is invisible to race checkers.
        auto* out = static_cast<float*>(jack_port_get_buffer(self->out_.load(), frames));
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_.load(), frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const uint64_t now = self->clock_.load(std::memory_order_relaxed) + i;
            out[i] = now % kImpulseInterval == 0 ? 1.0f : 0.0f;
            if (in[i] > 0.5f) self->delay_.store(static_cast<long>(now % kImpulseInterval));
        }
        self->clock_.fetch_add(frames, std::memory_order_relaxed);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::atomic<jack_port_t*> out_{nullptr};
    std::atomic<jack_port_t*> in_{nullptr};
    std::atomic<uint64_t> clock_{0}; // process thread only; atomic for the same reason
    std::atomic<long> delay_{-1};
};

} // namespace bvtest
