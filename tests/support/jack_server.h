// A private JACK server (the dummy driver, no hardware) for one test process or benchmark, under a
// name no other process uses, so that parallel tests never reach it and nothing finds a server
// under the default name. Clients started from here on (the library under test and the JACK
// tools) find it through JACK_DEFAULT_SERVER, which is set only while the server object lives.
// Linux only; header-only so that the benchmarks use it too.
#pragma once

#if defined(__linux__)

#include "support/shell.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bvtest {

// A server name unique to this process and call.
inline std::string unique_jack_server_name() {
    static std::atomic<int> counter{0};
    return "brivane-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Runs a shell command quietly; its exit status, or -1.
inline int jack_shell(const std::string& command, std::string* pOutput = nullptr) {
    return shell_status(command, pOutput);
}

class jack_server {
  public:
    // The server's environment for this process: its name, and no device reservation (which
    // needs a session bus). The previous values come back when the object goes.
    jack_server() : name_(unique_jack_server_name()) {
        save("JACK_DEFAULT_SERVER", name_.c_str());
        save("JACK_NO_AUDIO_RESERVATION", "1");
        log_ = std::filesystem::temp_directory_path() / (name_ + ".log");
    }
    ~jack_server() {
        stop();
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) {
                setenv(it->key.c_str(), it->value.c_str(), 1);
            } else {
                unsetenv(it->key.c_str());
            }
        }
        std::error_code ignored;
        std::filesystem::remove(log_, ignored);
    }
    jack_server(const jack_server&) = delete;
    jack_server& operator=(const jack_server&) = delete;

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

    // jackd -n NAME -d dummy -r RATE -p PERIOD EXTRA...; true once the server answers
    // (jack_lsp), false with *pWhy when it ended or did not answer within 15 s.
    bool start(uint32_t rate, uint32_t period, const std::vector<std::string>& extra,
               std::string* pWhy) {
        rate_ = rate;
        period_ = period;
        extra_ = extra;
        std::vector<std::string> args = {"jackd",
                                         "-n",
                                         name_,
                                         "-d",
                                         "dummy",
                                         "-r",
                                         std::to_string(rate),
                                         "-p",
                                         std::to_string(period)};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            *pWhy = "jackd could not be started: " + std::to_string(spawned);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                *pWhy = "jackd ended at start:\n" + log();
                return false;
            }
            if (answers()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *pWhy = "jackd did not answer within 15 s:\n" + log();
        stop();
        return false;
    }

    // True when a client reaches the server under this name.
    bool answers() const { return jack_shell("jack_lsp -s '" + name_ + "' >/dev/null") == 0; }

    // Sends the signal by pid and reaps the process (at most 10 s, then SIGKILL). A server that
    // could not shut down cleanly leaves its entry in the registry all servers of the user share
    // (eight places, never reclaimed under another name): a server of the same name started and
    // stopped again takes it back.
    void kill_with(int signal) {
        const bool clean = kill_process(signal);
        remove_leftovers();
        std::string why;
        if (!clean && start(rate_, period_, extra_, &why)) kill_process(SIGTERM);
    }
    void stop() { kill_with(SIGTERM); }

    std::string log() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // What a server killed outright leaves behind: its sockets and semaphore files.
    void remove_leftovers() const { remove_files_naming(name_); }

    static void remove_files_naming(const std::string& name) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
            const std::string file = entry.path().filename().string();
            if (file.find("_" + name + "_") != std::string::npos) {
                std::error_code ignored;
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }

  private:
    // True when the server ended by itself after the signal (it then unregistered).
    bool kill_process(int signal) {
        if (pid_ <= 0) return true;
        ::kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        bool clean = signal != SIGKILL;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                clean = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return clean;
    }

    struct saved_variable {
        std::string key;
        bool had;
        std::string value;
    };
    void save(const char* key, const char* value) {
        const char* old = std::getenv(key);
        saved_.push_back({key, old != nullptr, old != nullptr ? old : ""});
        setenv(key, value, 1);
    }

    std::string name_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    uint32_t rate_ = 48000;
    uint32_t period_ = 256;
    std::vector<std::string> extra_;
    std::vector<saved_variable> saved_;
};

} // namespace bvtest

#endif // __linux__
