// A private PulseAudio server with one null sink ("nullsink", 48000 Hz, float, stereo) for one
// test process or benchmark: its runtime, configuration and socket live in a directory of its
// own, and clients reach it only through its address (PULSE_SERVER is set while the object
// lives, for the library's default connection and the server's tools). Nothing else on the
// machine finds it, and no client started from here spawns a server. Started and stopped by its
// process id. Linux only; header-only so that the benchmarks use it too.
#pragma once

#if defined(__linux__)

#include "support/shell_command.h"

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
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bvtest {

class pulse_server {
  public:
    pulse_server() {
        char pattern[] = "/tmp/bvpulse-XXXXXX";
        const char* pDir = mkdtemp(pattern);
        dir_ = pDir != nullptr ? pDir : "";
        address_ = "unix:" + dir_ + "/native";
    }
    ~pulse_server() {
        stop();
        restore_environment();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    pulse_server(const pulse_server&) = delete;
    pulse_server& operator=(const pulse_server&) = delete;

    // The address for bv_context_config.pulse.pServerName and the tools' -s.
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }
    // The private home directory (its .asoundrc points ALSA's default PCM at this server).
    const std::string& home() const { return dir_; }

    // Starts the server; true once it answers, false with *pWhy otherwise (within 15 s).
    bool start(std::string* pWhy) {
        if (dir_.empty()) {
            *pWhy = "no directory for the server";
            return false;
        }
        const std::string runtime = dir_ + "/runtime";
        const std::string config = dir_ + "/config/pulse";
        std::filesystem::create_directories(runtime);
        std::filesystem::create_directories(config);
        chmod(runtime.c_str(), 0700);
        std::ofstream(config + "/daemon.conf")
            << "default-sample-rate = 48000\ndefault-sample-format = float32le\n";
        std::ofstream(config + "/client.conf") << "autospawn = no\n";
        // ALSA's default PCM through this server (libasound2-plugins), for ALSA clients started
        // from here on.
        std::ofstream(dir_ + "/.asoundrc")
            << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
        set("HOME", dir_);
        set("XDG_RUNTIME_DIR", runtime);
        set("XDG_CONFIG_HOME", dir_ + "/config");
        set("PULSE_SERVER", address_);

        std::vector<std::string> args = {
            "pulseaudio", "--daemonize=no",
            // A test process that dies without its destructor leaves no server for long: one
            // without clients ends by itself.
            "--exit-idle-time=30", "-n", "--use-pid-file=no", "--disallow-exit",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native",
            "--load=module-null-sink sink_name=nullsink rate=48000 format=float32le",
            "--log-target=file:" + log_path()};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = dir_ + "/pulseaudio.out";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned =
            posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            *pWhy =
                "pulseaudio could not be started (install pulseaudio): " + std::to_string(spawned);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                *pWhy = "pulseaudio ended at start:\n" + log();
                return false;
            }
            if (pactl("info") == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *pWhy = "pulseaudio did not answer within 15 s:\n" + log();
        stop();
        return false;
    }

    // pactl against this server; its exit status.
    int pactl(const std::string& arguments, std::string* pOutput = nullptr) const {
        return run_command("pactl -s '" + address_ + "' " + arguments, pOutput);
    }

    // Sends the signal by pid and reaps the process (at most 10 s, then SIGKILL).
    void kill_with(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    void stop() { kill_with(SIGTERM); }

    std::string log_path() const { return dir_ + "/pulseaudio.log"; }
    std::string log() const {
        std::ifstream in(log_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    struct saved_variable {
        std::string key;
        bool had;
        std::string value;
    };
    void set(const char* key, const std::string& value) {
        const char* old = std::getenv(key);
        saved_.push_back({key, old != nullptr, old != nullptr ? old : ""});
        setenv(key, value.c_str(), 1);
    }
    void restore_environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) {
                setenv(it->key.c_str(), it->value.c_str(), 1);
            } else {
                unsetenv(it->key.c_str());
            }
        }
        saved_.clear();
    }

    std::string dir_;
    std::string address_;
    pid_t pid_ = -1;
    std::vector<saved_variable> saved_;
};

} // namespace bvtest

#endif // __linux__
