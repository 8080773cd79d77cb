#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"

// The hub program copied into a scratch folder of its own ("<scratch>/bin/velqon-hub"),
// so that a test controls the service.yaml beside it and finds the processes it started
// by their executable.
class HubCopy {
public:
    HubCopy() {
        std::filesystem::create_directory(m_dir.path() / "bin");
        m_exe = (m_dir.path() / "bin" / "velqon-hub").string();
        std::filesystem::copy_file(VELQON_HUB_BINARY, m_exe);
    }
    const ScratchDir& dir() const { return m_dir; }
    const std::string& exe() const { return m_exe; }
    std::string binFolder() const { return (m_dir.path() / "bin").string(); }
    void writeYaml(const std::string& text) const { m_dir.write("bin/service.yaml", text); }

    // Every process running this copy (the test started them all, directly or not).
    std::vector<pid_t> processes() const {
        std::vector<pid_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code error;
            auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
            if (!error && exe.string() == m_exe) found.push_back(std::stoi(name));
        }
        return found;
    }

    // Ends every process of this copy; reaps those that are this process's children.
    void killAll() const {
        for (pid_t pid : processes()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, WNOHANG);
        }
    }

private:
    ScratchDir m_dir;
    std::string m_exe;
};

// The NUL-separated argument list of a process, empty when it is gone.
inline std::vector<std::string> commandLineOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    std::vector<std::string> args;
    std::string arg;
    for (char c : all.str()) {
        if (c == '\0') {
            args.push_back(arg);
            arg.clear();
        } else {
            arg.push_back(c);
        }
    }
    return args;
}

// Runs a program in a network namespace of its own with only loopback up, so that it may
// take fixed ports: a wrapper for HubProcess.
inline const std::vector<std::string> kPrivateNetwork = {"unshare", "-rn", "sh", "-c", "ip link set lo up && exec \"$@\"", "sh"};

// One run of the hub copy with its standard output and error on pipes. The process is
// killed and reaped when the object goes, if it still runs.
class HubProcess {
public:
    // `args` follow argv[0] "./velqon-hub"; `environment` replaces the environment;
    // the working folder is `folder`. With a `wrapper`, that program is started with the
    // copy's path and `args` after its own arguments (argv[0] is then the copy's path).
    HubProcess(const HubCopy& copy, const std::vector<std::string>& args, const std::string& folder,
               const std::vector<std::string>& environment = {}, const std::vector<std::string>& wrapper = {}) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<std::string> all{"./velqon-hub"};
        if (!wrapper.empty()) {
            all = wrapper;
            all.push_back(copy.exe());
        }
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        // The hub probes no network of the machine's for cameras unless a test names the
        // interfaces (in a namespace of its own): tests send nothing past loopback.
        if (std::none_of(env.begin(), env.end(),
                         [](const std::string& e) { return e.rfind("VELQON_DISCOVERY_INTERFACES=", 0) == 0; }))
            env.push_back("VELQON_DISCOVERY_INTERFACES=");
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string program = wrapper.empty() ? copy.exe() : wrapper[0];
        int rc = posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (rc != 0) throw std::runtime_error("cannot start the hub copy");
    }
    ~HubProcess() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    pid_t pid() const { return m_pid; }
    const std::string& out() const { return m_outText; }
    const std::string& err() const { return m_errText; }

    // Reads both streams until both are closed (the hub sends them to /dev/null once it
    // runs, or it ended) or until `until` holds; false when `seconds` pass first.
    bool read(double seconds, const std::function<bool()>& until = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (m_outOpen || m_errOpen) {
            if (until && until()) return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            drainWithin(static_cast<int>(std::min<long>(left.count(), 200)));
        }
        return until ? until() : true;
    }

    // Takes what the program has written so far, without waiting.
    void drainNow() { drainWithin(0); }

    // The exit code once the process has ended by itself within `seconds`; nothing when
    // it still runs or ended on a signal.
    std::optional<int> exitCode(double seconds) {
        eventually([this] { return ended(); }, seconds);
        if (!m_status || !WIFEXITED(*m_status)) return std::nullopt;
        return WEXITSTATUS(*m_status);
    }
    bool ended() {
        if (m_status) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
        return m_status.has_value();
    }

private:
    // Takes what the program writes within `millis` (what is there already: 0).
    void drainWithin(int millis) {
        pollfd fds[2] = {{m_out, static_cast<short>(m_outOpen ? POLLIN : 0), 0},
                         {m_err, static_cast<short>(m_errOpen ? POLLIN : 0), 0}};
        if (poll(fds, 2, millis) <= 0) return;
        drain(fds[0], m_out, m_outOpen, m_outText);
        drain(fds[1], m_err, m_errOpen, m_errText);
    }
    static void drain(const pollfd& p, int fd, bool& open, std::string& text) {
        if (!open || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            open = false;
            return;
        }
        text.append(buffer, static_cast<size_t>(n));
    }

    pid_t m_pid = -1;
    int m_out = -1, m_err = -1;
    bool m_outOpen = true, m_errOpen = true;
    std::string m_outText, m_errText;
    std::optional<int> m_status;
};
