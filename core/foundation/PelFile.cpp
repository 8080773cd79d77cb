/*
 * Wraps file access, folder listing, child processes and network probes in functions that report
 * failure through their results. The gateway probes read the routing table, check the gateway's
 * address and then ping it; the "ra0" probe goes on to a trace and a web request when the ping
 * fails. Their programs go through runProbeProgram, which picks the installed runner or
 * runProgram, so no shell sees the arguments. The runner and the unmount flag are the state shared
 * between calls; only the flag has a lock.
 */
#include "core/foundation/PelFile.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/foundation/CurlEasy.h"
#include "core/foundation/Globals.h"
#include "core/foundation/Log.h"
#include "core/foundation/ScopedLock.h"

// POSIX leaves this declaration to the program. runProgram passes it on so that the child gets
// this process's environment.
extern char** environ;

namespace Pel {

int32_t umount_flag = 0;
LinuxLock m_lockUmountFlag;

namespace {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The whole of `content` as the file at `path`; false unless every byte reached the
// file and it closed cleanly (a full disk shows only at the flush on close).
bool writeWholeFile(const std::string& path, const char* mode, const std::string& content) {
    FILE* f = fopen(path.c_str(), mode);
    if (!f) return false;
    bool written = fwrite(content.data(), 1, content.size(), f) == content.size();
    // Closed in a statement of its own: joined to the write check with &&, a short write would
    // skip fclose and leak the stream.
    bool closed = fclose(f) == 0;
    return written && closed;
}

// Holds the one runner. The local static is built on first use, so setProgramRunner works even
// while other static objects are still being built. An empty runner means runProgram.
ProgramRunner& programRunner() {
    static ProgramRunner runner;
    return runner;
}

// The gateway probe runs its programs here, so that tests can answer for them.
std::string runProbeProgram(const std::vector<std::string>& argv) {
    const ProgramRunner& runner = programRunner();
    return runner ? runner(argv) : runProgram(argv);
}

// The whitespace-separated words of one line, as awk splits them.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Line `index` (from 0) of `text`, without its line end; empty when there is none.
std::string lineAt(const std::string& text, size_t index) {
    std::istringstream in(text);
    std::string line;
    for (size_t i = 0; i <= index; ++i)
        if (!std::getline(in, line)) return {};
    return line;
}

size_t keepFirstLine(char* data, size_t size, size_t count, void* line) {
    auto* text = static_cast<std::string*>(line);
    if (text->empty()) text->assign(data, size * count);  // libcurl gives one header line per call
    // libcurl aborts the transfer when a callback reports fewer bytes than it was given, so
    // ignored lines count as taken too. dropCurlBody returns the full size for the same reason.
    return size * count;
}

size_t dropCurlBody(char*, size_t size, size_t count, void*) { return size * count; }

// The gateway of the first default route on "ra0": the third word of that line.
std::string wifiGateway() {
    std::istringstream routes(runProbeProgram({"ip", "route", "show"}));
    for (std::string line; std::getline(routes, line);) {
        if (line.find("default") == std::string::npos || line.find("ra0") == std::string::npos) continue;
        std::vector<std::string> fields = words(line);
        return fields.size() >= 3 ? fields[2] : std::string();
    }
    return {};
}

}  // namespace

bool isIpAddress(const std::string& text) {
    // Sized for IPv6, the larger of the two forms; the parsed bytes themselves are not used.
    unsigned char buf[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool isHostName(const std::string& host) {
    // Addresses are accepted first because the colons of an IPv6 address would fail the label
    // check below.
    if (isIpAddress(host)) return true;
    if (host.empty() || host.size() > 253) return false;
    size_t start = 0;
    // With <= a trailing dot is caught: for "a.b." the last round starts at 4, the text's size,
    // and finds a label of length 0. For "a.b" start ends at 4, past the size of 3, and the loop
    // stops.
    while (start <= host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string::npos) end = host.size();
        size_t length = end - start;
        if (length == 0 || length > 63 || host[start] == '-' || host[end - 1] == '-') return false;
        for (size_t i = start; i < end; ++i)
            if (!isalnum(static_cast<unsigned char>(host[i])) && host[i] != '-') return false;
        start = end + 1;
    }
    return true;
}

void makeDir(std::string path) {
    if (!checkIsFileExsit(path)) mkdir(path.c_str(), 0700);
}

bool checkIsFileExsit(std::string path) { return access(path.c_str(), F_OK) == 0; }

// An existing file at newPath is replaced in one step. The call fails when the two paths lie on
// different file systems.
int renameFile(std::string oldPath, std::string newPath) { return rename(oldPath.c_str(), newPath.c_str()); }

bool removeFile(std::string path) { return remove(path.c_str()) == 0; }

bool writeStringToFile(std::string content, std::string path, bool readWrite) {
    // Checked before the file is opened, since opening with "wb" would already have emptied an
    // existing file.
    if (path.empty() || content.empty()) return false;
    return writeWholeFile(path, readWrite ? "wb+" : "wb", content);
}

bool replaceFileString(std::string content, std::string path, int64_t /*offset*/) {
    // The existence check comes first because mode "wb+" would create a missing file.
    if (!checkIsFileExsit(path) || content.empty() || path.empty()) return false;
    return writeWholeFile(path, "wb+", content);
}

char* readStringFromFile(std::string path, int64_t offset, int64_t length, int64_t* fileSize, int64_t* readCount) {
    if (path.empty()) return nullptr;
    File f(fopen(path.c_str(), "rb"));
    if (!f) return nullptr;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return nullptr;
    int64_t size = ftello(f.get());
    if (size < 0) return nullptr;
    // Stored before the offset is checked, so a caller whose offset lies at or past the end gets
    // null but still learns the size.
    if (fileSize) *fileSize = size;
    // A negative offset (it can come from a viewer's request) would ask for more than
    // the whole file.
    if (offset < 0 || offset >= size) return nullptr;
    int64_t available = size - offset;
    // In a 100-byte file, offset 90 with length 50 gives 10 bytes, and so does length 0. A
    // negative length makes the amount negative and ends in null below.
    int64_t amount = length == 0 ? available : std::min(length, available);
    if (amount <= 0) return nullptr;
    if (fseeko(f.get(), offset, SEEK_SET) != 0) return nullptr;
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(amount)));
    if (!buffer) return nullptr;
    size_t got = fread(buffer, 1, static_cast<size_t>(amount), f.get());
    if (got == 0) printf("Get data from file %s failed", path.c_str());
    // The count, not the pointer, says how many bytes are valid: after a short read the buffer is
    // still returned and still has to be freed. No NUL is added at its end.
    if (readCount) *readCount = static_cast<int64_t>(got);
    return buffer;
}

std::string openFileByName(std::string path) {
    File f(fopen(path.c_str(), "rb"));
    if (!f) return {};
    // An int, so that EOF stays distinct from the byte 0xFF and isspace gets a value in its
    // allowed range.
    int c;
    while ((c = getc(f.get())) != EOF && isspace(c)) {
    }
    std::string word;
    // The length is tested before each character is added: a word of 63 characters is returned
    // whole, and the 64th character turns the result into an empty text.
    for (; c != EOF && !isspace(c); c = getc(f.get())) {
        // Stop reading at once: a word this long is not the short setting expected.
        if (word.size() == kMaxFileWord) return {};
        word.push_back(static_cast<char>(c));
    }
    return word;
}

bool writeFileByName(std::string path, std::string content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return true;
}

std::string checkNetworkStatus() { return openFileByName("N/A"); }

// The name is looked up relative to the open folder, so no path has to be built. A link is refused
// on both routes: by its reported type, or, when none is reported, because NOFOLLOW examines the
// link itself, which is not a regular file.
bool statRegularEntry(int dirFd, const char* name, unsigned char type, struct stat& out) {
    if (type == DT_REG) return fstatat(dirFd, name, &out, 0) == 0;
    // Some file systems do not report the type; without this their files would never
    // be listed, and so never cleaned up.
    if (type == DT_UNKNOWN) return fstatat(dirFd, name, &out, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(out.st_mode);
    return false;
}

FolderListing listDir(std::string path, int sortMode, bool ascending) {
    FolderListing listing;
    // "/" would list the root folder, whose files every caller goes on to remove.
    if (path.empty()) return listing;
    if (path.back() != '/') path += '/';
    listing.strPath = path;
    listing.bExist = checkIsFileExsit(path);
    if (!listing.bExist) return listing;

    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) return listing;
    // Borrowed from `dir`, which closes it; it must not be closed separately.
    int dirFd = dirfd(dir.get());
    while (struct dirent* entry = readdir(dir.get())) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        FolderFileItem item;
        if (!statRegularEntry(dirFd, entry->d_name, entry->d_type, item.statInfo)) continue;
        item.strFileName = entry->d_name;
        item.strFullPath = path + item.strFileName;
        listing.lTotalSize += item.statInfo.st_size;
        listing.listFiles.push_back(std::move(item));
    }

    // Stable, so files with equal keys keep the folder's order.
    auto sortBy = [&](auto key) {
        // Descending order swaps the operands instead of reversing the sorted list, which would
        // also reverse ties. Sizes a=5, b=9, c=5 come out descending as b, a, c.
        std::stable_sort(listing.listFiles.begin(), listing.listFiles.end(),
                         [&](const FolderFileItem& a, const FolderFileItem& b) {
                             return ascending ? key(a) < key(b) : key(b) < key(a);
                         });
    };
    if (sortMode == 1) sortBy([](const FolderFileItem& item) { return int64_t{item.statInfo.st_mtime}; });
    if (sortMode == 2) sortBy([](const FolderFileItem& item) { return int64_t{item.statInfo.st_size}; });
    return listing;
}

std::string getValueBySystemCommand(std::string command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char piece[128];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece - 1, pipe)) > 0) output.append(piece, n);
    pclose(pipe);
    return output;
}

int runSystemCommand(std::string command) {
    if (command == "reboot") return 0;
    return system(command.c_str());
}

std::string runProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return {};
    int fds[2];
    // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a stray
    // copy of the write end would hold back the end of the output. The child's duplicate on
    // standard output does not carry the flag and survives.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    // The pointers borrow from `argv`, which outlives the spawn call. The cast only meets the
    // signature of posix_spawnp.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end before reading, or read would never report the end of
    // the output.
    close(fds[1]);

    std::string output;
    if (rc == 0) {
        char piece[4096];
        for (;;) {
            ssize_t n = read(fds[0], piece, sizeof piece);
            if (n > 0) {
                output.append(piece, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        // Reaps the child so that no zombie stays behind. This comes after the pipe is drained: a
        // child blocked on a full pipe would never exit, and waiting first would hang both.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    return output;
}

void setProgramRunner(ProgramRunner runner) { programRunner() = std::move(runner); }

std::string probeWebHost(std::string host, int port) {
    if (!isHostName(host)) return {};
    CurlEasy curl = makeCurlEasy();
    if (!curl) return {};
    // An IPv6 address goes in brackets in a URL.
    std::string hostPart = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::string url = "http://" + hostPart + ":" + std::to_string(port) + "/velqon-ping";
    CurlHeaders headers(curl_slist_append(nullptr, "User-Agent: Velqon"));
    // Appending to a list that is not empty returns the same head, so the pointer that `headers`
    // owns stays valid.
    if (headers) curl_slist_append(headers.get(), "Accept: */*");
    std::string statusLine;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a process with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 3L);
    // Only the first header line is kept and the body is dropped: the answer's size
    // is the host's to choose.
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keepFirstLine);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &statusLine);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, dropCurlBody);
    // The result is not needed: a status line that arrived before a timeout or a broken body still
    // proves that the host answered.
    curl_easy_perform(curl.get());
    while (!statusLine.empty() && (statusLine.back() == '\n' || statusLine.back() == '\r')) statusLine.pop_back();
    return statusLine;
}

int checkWifiGateway() {
    std::string gateway = wifiGateway();
    if (gateway.size() < 7) return -2;
    // It goes to ping and traceroute as an argument: only an address may pass.
    if (!isIpAddress(gateway)) {
        log("checkWifiGateway bad gateway %s", gateway.c_str());
        return -2;
    }
    log("checkWifiGateway gw %s", gateway.c_str());

    std::string ping = runProbeProgram({"ping", "-c", "2", "-W", "3", gateway});
    log("checkWifiGateway ping %s", ping.c_str());
    // Ping prints "bytes from" for a reply, not for a timeout, so one answer out of the two
    // requests is enough.
    if (ping.find("bytes from") != std::string::npos) return 0;

    std::string hop = lineAt(runProbeProgram({"traceroute", "-w", "3", "-m", "1", gateway}), 1);
    log("checkWifiGateway rt %s", hop.c_str());
    if (hop.find(gateway) != std::string::npos) return 0;

    // A std::string must not be built from a null pointer. The empty host is refused by
    // probeWebHost, and the result becomes -1.
    std::string host = REGISTER_SERVERR_DOMAIN ? REGISTER_SERVERR_DOMAIN : "";
    std::string answer = probeWebHost(host, 80);
    log("checkWifiGateway nc %s", answer.c_str());
    // Any HTTP status counts, even "HTTP/1.1 404 Not Found": the link is being tested, not the
    // page.
    return answer.find("HTTP") != std::string::npos ? 0 : -1;
}

// The results differ from checkWifiGateway's: success is 1 here, and 0 means that there is no
// gateway to test.
int checkWlanGateway() {
    std::string gateway;
    std::istringstream routes(runProbeProgram({"ip", "route", "show", "table", "wlan0"}));
    for (std::string line; std::getline(routes, line);) {
        if (line.find("default via") == std::string::npos) continue;
        std::vector<std::string> fields = words(line);
        if (fields.size() >= 3) gateway = fields[2];
        break;
    }
    if (gateway.empty()) {
        log("checkWlanGateway no gateway: %s", runProbeProgram({"ip", "route", "show", "table", "wlan0"}).c_str());
        return 0;
    }
    // It goes to ping as an argument: only a plain IPv4 address may pass.
    in_addr address{};
    if (inet_pton(AF_INET, gateway.c_str(), &address) != 1) {
        log("checkWlanGateway bad gateway %s", gateway.c_str());
        return -1;
    }
    std::string ping = runProbeProgram({"ping", "-c", "2", "-W", "3", gateway});
    return ping.find("bytes from") != std::string::npos ? 1 : -1;
}

bool checkIsHaveSDCard() { return false; }

void SD_umount_flag(int value) {
    ScopedLock guard(&m_lockUmountFlag);
    umount_flag = value;
}

int getumount_flag() {
    ScopedLock guard(&m_lockUmountFlag);
    // The value is copied out before the guard releases the lock.
    return umount_flag;
}

}  // namespace Pel
