#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// WebRTC peers need a network namespace of their own (libnice skips loopback): the bench runs
// itself again inside one made by the tests' in-netns.sh (or by `script`, a variant of it).
// Returns only inside the namespace; false when the re-run could not start.
inline bool runInNetns(int argc, char** argv,
                       const char* script = VELQON_SOURCE_DIR "/tests/net/webrtc/netns/in-netns.sh") {
    if (std::getenv("VELQON_BENCH_NETNS")) return true;
    setenv("VELQON_BENCH_NETNS", "1", 1);
    std::vector<char*> args{const_cast<char*>(script)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror("in-netns.sh");
    return false;
}
