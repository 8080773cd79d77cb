#pragma once

// A running program's CPU time, read from /proc thread by thread: for the benches that run a
// program (the hub, a reference sender) and measure it from outside; and one thread's, from
// inside.

#include <dirent.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace procusage {

// The CPU seconds of a thread's clock: the calling thread's by default, another's through
// pthread_getcpuclockid; 0 when it cannot be read (a thread that has ended).
inline double threadCpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One turn of a paired benchmark: `first` and `second` run one after the other, which goes
// first alternating with `turn`, each one's time on the calling thread's CPU clock added to
// its sum, so a slow spell of the machine falls on both sides alike.
template <class First, class Second>
inline void timeInTurn(int64_t turn, First&& first, Second&& second, double& firstSeconds, double& secondSeconds) {
    for (int half = 0; half < 2; ++half) {
        const bool isFirst = (half == 0) == (turn % 2 == 0);
        const double from = threadCpuSeconds();
        if (isFirst)
            first();
        else
            second();
        (isFirst ? firstSeconds : secondSeconds) += threadCpuSeconds() - from;
    }
}

struct ThreadUsage {
    std::string name;
    uint64_t cpuNs = 0;
    uint64_t wakeUps = 0;
};

struct Usage {
    uint64_t cpuNs = 0;
    uint64_t wakeUps = 0;
    int threads = 0;
    std::map<std::string, ThreadUsage> perThread;  // by task id
};

// CPU time (schedstat, ns) and voluntary context switches of every thread of `pid`.
inline Usage usageOf(pid_t pid) {
    Usage usage;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return usage;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + entry->d_name;
        ThreadUsage& one = usage.perThread[entry->d_name];
        std::ifstream(task + "/comm") >> one.name;
        std::ifstream schedstat(task + "/schedstat");
        if (schedstat >> one.cpuNs) usage.cpuNs += one.cpuNs;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) one.wakeUps = std::stoull(line.substr(24));
        }
        usage.wakeUps += one.wakeUps;
        ++usage.threads;
    }
    closedir(dir);
    return usage;
}

// The CPU seconds process `pid` has used (user and system, its ended threads included), from
// /proc/<pid>/stat; 0 when it cannot be read.
inline double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name may hold spaces: the fields are counted from its closing parenthesis.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time thread `tid` (as read at `now`) used since `before` read it; all of it for a
// thread born since.
inline uint64_t cpuNsSince(const Usage& before, const std::string& tid, const ThreadUsage& now) {
    const auto earlier = before.perThread.find(tid);
    const uint64_t from = earlier == before.perThread.end() ? 0 : earlier->second.cpuNs;
    return now.cpuNs > from ? now.cpuNs - from : 0;
}

// The CPU time the threads alive at `after` used since `before`: a thread that ended between
// the two takes nothing away from the others.
inline uint64_t cpuNsBetween(const Usage& before, const Usage& after) {
    uint64_t ns = 0;
    for (const auto& [tid, now] : after.perThread) ns += cpuNsSince(before, tid, now);
    return ns;
}

// The resident set of `pid` (this process by default) in MB; 0 when it is gone.
inline double residentMb(pid_t pid = 0) {
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

}  // namespace procusage
