/*
 * Runs a Python server script as a child process for tests and steers it over loopback TCP.
 * start() makes a work folder if none was given, spawns the script, learns its ports from a READY
 * line on its stdout, opens a first control connection and loads the two public keys the server
 * wrote. From then on the public helpers build a JSON request with an "op" member and pass it to
 * call(), which borrows a control connection, sends one line and reads one line back. The mutex
 * guards the process state and the pool of idle connections, but is not held while a request is
 * under way. stop(), kill() and restart() all end the child through reap().
 */
#include "tests/support/TestCloudServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

// POSIX leaves this declaration to the program; it hands the child the test's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Has to be a usable path: posix_spawn, unlike posix_spawnp, does not search PATH.
constexpr const char* kPython = VELQON_PYTHON;
constexpr const char* kScript = VELQON_CLOUD_SERVER_SCRIPT;
// Seconds the child gets from spawn to a complete READY line.
constexpr double kReadyTimeout = 20;

std::string compactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation keeps the whole value on one line, which the control channel needs
    // because a newline ends each request.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool parseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// Converts fractional seconds to clock ticks, so 0.25 gives a point 250 ms ahead.
Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
}

// Never negative, because poll() takes a negative timeout as "wait for ever". Parts of a
// millisecond are cut off, so with 0.9 ms left the result is 0 and poll() only checks once.
int remainingMillis(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Has the shape of a refusal from the server, so callers test "ok" alone, whether the channel or
// the request failed.
Json::Value failure(const std::string& why) {
    Json::Value reply;
    reply["ok"] = false;
    reply["error"] = why;
    return reply;
}

// A control request: the given members plus "op".
Json::Value request(const char* op, const Json::Value& fields = Json::objectValue) {
    Json::Value req = fields.isObject() ? fields : Json::Value(Json::objectValue);
    // Set after the copy, so an "op" among the given fields is overwritten.
    req["op"] = op;
    return req;
}

// Frees the file actions on every way out of spawn().
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

TestCloudServer::TestCloudServer() : TestCloudServer(Options{}) {}

TestCloudServer::TestCloudServer(Options options) : m_options(std::move(options)) {
    // m_ports begins as the requested ports and is overwritten by readReady() with the real ones,
    // while m_options keeps the request.
    m_ports = m_options;
}

TestCloudServer::~TestCloudServer() {
    // The child must be gone before its work folder is removed, or it could still be writing
    // there.
    stop();
    if (m_ownWorkDir) {
        // The error_code overload is used so that a failed removal does not throw out of the
        // destructor. A folder supplied by the caller is left alone.
        std::error_code ignored;
        std::filesystem::remove_all(m_options.workDir, ignored);
    }
}

std::string TestCloudServer::publicKeyPath() const { return m_options.workDir + "/service_public.pem"; }
std::string TestCloudServer::appPublicKeyPath() const { return m_options.workDir + "/service_app_public.pem"; }

// Uses the port from the READY line, so with a requested port of 0 the address is usable only
// after start().
std::string TestCloudServer::webApiAddr() const {
    return "http://127.0.0.1:" + std::to_string(m_ports.httpPort);
}

bool TestCloudServer::start() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (running()) return true;
    m_error.clear();
    if (m_options.workDir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "cloudsrv.XXXXXX").string();
        // mkdtemp() replaces the X characters in place, so afterwards `pattern` is the name of the
        // new folder.
        if (!mkdtemp(pattern.data())) {
            m_error = "cannot make a work folder";
            return false;
        }
        // Kept in the options, so a later start() or restart() uses the same folder and key paths.
        m_options.workDir = pattern;
        m_ownWorkDir = true;
    }
    if (!spawn()) {
        reap(true);
        return false;
    }
    // Read only once spawn() has seen READY, so the server must have written both key files by
    // then. A missing file reads as empty text and fails the start below.
    std::ifstream in(publicKeyPath());
    std::stringstream text;
    text << in.rdbuf();
    m_publicKeyPem = text.str();
    std::ifstream appIn(appPublicKeyPath());
    std::stringstream appText;
    appText << appIn.rdbuf();
    m_appPublicKeyPem = appText.str();
    if (m_publicKeyPem.empty() || m_appPublicKeyPem.empty()) {
        m_error = "the server wrote no public key";
        reap(true);
        return false;
    }
    return true;
}

bool TestCloudServer::spawn() {
    std::vector<std::string> args = {
        kPython, kScript, "--exit-on-stdin-eof",
        "--private-key", m_options.workDir + "/service_private.pem",
        "--public-key-out", publicKeyPath(),
        "--app-private-key", m_options.workDir + "/service_app_private.pem",
        "--app-public-key-out", appPublicKeyPath(),
        "--server-id", std::to_string(m_options.serverId),
        "--register-port", std::to_string(m_ports.registerPort),
        "--app-port", std::to_string(m_ports.appPort),
        "--http-port", std::to_string(m_ports.httpPort),
        "--control-port", std::to_string(m_ports.controlPort)};
    if (m_options.logEvents) args.push_back("--log-events");
    args.insert(args.end(), m_options.extraArgs.begin(), m_options.extraArgs.end());
    // The pointers lead into the strings of `args`, which must not change or go away before
    // posix_spawn() returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Both pipes are close-on-exec, so other children of the test never hold them open.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        m_error = "pipe failed";
        return false;
    }
    SpawnActions fa;
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps just these two pipe
    // ends, as its stdin and stdout.
    posix_spawn_file_actions_adddup2(&fa.actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa.actions, out[1], STDOUT_FILENO);
    int rc = posix_spawn(&m_pid, kPython, &fa.actions, nullptr, argv.data(), environ);
    // The parent must drop the child's ends. If it kept out[1] open, readReady() would see no end
    // of file when the child dies early and would wait out the whole time limit.
    close(in[0]);
    close(out[1]);
    // Stored before the result is checked, so that reap() closes it after a failed spawn too. It
    // stays open as long as the server should run, and the kernel closes it if the test process
    // dies.
    m_stdinFd = in[1];
    if (rc != 0) {
        m_pid = -1;
        close(out[0]);
        // posix_spawn() returns the error number itself, hence `rc` and not errno.
        m_error = std::string("posix_spawn: ") + strerror(rc);
        return false;
    }
    bool ready = readReady(out[0]);
    // The server writes nothing to stdout after READY.
    close(out[0]);
    if (!ready) return false;
    int fd = openControl(m_ports.controlPort);
    if (fd < 0) {
        m_error = "cannot reach the control port";
        return false;
    }
    // The first connection proves that the control port answers, and then serves the first call().
    m_idleControl.push_back(fd);
    return true;
}

// Collects stdout until a newline arrives, since a read may bring only part of the line. The
// expected form is "READY " and a JSON object with the members register, app, http and control.
// One deadline covers all the reads, so output arriving in small pieces does not extend the limit.
bool TestCloudServer::readReady(int fd) {
    auto deadline = deadlineAfter(kReadyTimeout);
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, remainingMillis(deadline));
        if (n == 0) {
            m_error = "no READY line within the time limit";
            return false;
        }
        if (n < 0 && errno == EINTR) continue;
        char buf[512];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            m_error = "the server ended before READY (see its stderr)";
            return false;
        }
        line.append(buf, static_cast<size_t>(got));
    }
    line.resize(line.find('\n'));
    Json::Value ports;
    // "READY " is 6 characters long, so substr(6) starts at the JSON.
    if (line.rfind("READY ", 0) != 0 || !parseJson(line.substr(6), ports) || !ports.isObject()) {
        m_error = "unexpected first line: " + line;
        return false;
    }
    m_ports.registerPort = static_cast<uint16_t>(ports["register"].asUInt());
    m_ports.appPort = static_cast<uint16_t>(ports["app"].asUInt());
    m_ports.httpPort = static_cast<uint16_t>(ports["http"].asUInt());
    m_ports.controlPort = static_cast<uint16_t>(ports["control"].asUInt());
    return true;
}

// The caller owns the returned descriptor; -1 means that no connection was made.
int TestCloudServer::openControl(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void TestCloudServer::closeFds() {
    for (int fd : m_idleControl) close(fd);
    m_idleControl.clear();
    if (m_stdinFd >= 0) close(m_stdinFd);
    m_stdinFd = -1;
    // Connections lent to a running call() are not in the idle list and cannot be closed here. The
    // new number tells that call() to close its own on return.
    ++m_generation;
}

// Ends the child and collects its exit status, so no zombie remains. The callers hold m_mutex.
// Without `force` the child has about 5 seconds to end by itself after its stdin closes, then it
// is killed. With no child running, only the descriptors are closed, which makes a repeated stop()
// harmless.
void TestCloudServer::reap(bool force) {
    if (m_pid <= 0) {
        closeFds();
        return;
    }
    // The :: is needed because the member function kill() hides the system call.
    if (force) ::kill(m_pid, SIGKILL);
    // Closing stdin also asks the server to end.
    closeFds();
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // With WNOHANG the result is 0 while the child still runs, so the loop also ends if waitpid()
    // fails.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            // This wait may block, as SIGKILL cannot be caught or ignored.
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
}

void TestCloudServer::stop() {
    std::lock_guard<std::mutex> guard(m_mutex);
    reap(false);
}

void TestCloudServer::kill() {
    std::lock_guard<std::mutex> guard(m_mutex);
    reap(true);
}

// Needs an earlier start(), which sets up the work folder. m_ports still holds the ports of the
// last READY line, so the new process is asked for the same ones and addresses already handed out
// stay valid. The public key texts are not read again.
bool TestCloudServer::restart() {
    stop();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!spawn()) {
        reap(true);
        return false;
    }
    return true;
}

Json::Value TestCloudServer::call(const Json::Value& request, double timeout) {
    // Each request takes a channel of its own, so a wait on one thread does not hold up
    // the calls of another.
    int fd = -1;
    uint64_t generation;
    uint16_t port;
    {
        // Locked only to take a connection and note the generation and port. Holding the mutex
        // through the exchange would make stop() and other calls wait for a slow reply.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pid <= 0) return failure("the server is not running");
        generation = m_generation;
        port = m_ports.controlPort;
        if (!m_idleControl.empty()) {
            fd = m_idleControl.back();
            m_idleControl.pop_back();
        }
    }
    if (fd < 0) fd = openControl(port);
    if (fd < 0) return failure("cannot reach the control port");
    Json::Value reply = exchange(fd, compactJson(request) + "\n", timeout);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (reply.isNull()) {
        // A failed channel is not reused: after a timeout the late reply could still arrive and be
        // taken for the answer to the next request.
        close(fd);
        return failure("no answer on the control channel");
    }
    // If the generation was 3 when the call began and stop() has made it 4, this connection
    // belongs to an ended server and is closed. Otherwise it returns to the pool, which thus grows
    // to the number of calls that overlapped.
    if (generation == m_generation)
        m_idleControl.push_back(fd);
    else
        close(fd);
    return reply;
}

// One request line out, one reply line back; a null value when the channel failed.
Json::Value TestCloudServer::exchange(int fd, const std::string& line, double timeout) {
    for (size_t sent = 0; sent < line.size();) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the test process.
        ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Json::Value();
        sent += static_cast<size_t>(n);
    }
    auto deadline = deadlineAfter(timeout);
    std::string text;
    // Looking only at the last byte is enough because a channel carries one request at a time.
    // Replies larger than the buffer are gathered over several rounds.
    while (text.empty() || text.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, remainingMillis(deadline));
        if (n == 0) return Json::Value();
        if (n < 0 && errno == EINTR) continue;
        char buf[65536];
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Json::Value();
        text.append(buf, static_cast<size_t>(got));
    }
    Json::Value reply;
    if (!parseJson(text, reply) || !reply.isObject()) return Json::Value();
    return reply;
}

bool TestCloudServer::setBehaviour(const std::string& role, const Json::Value& settings) {
    Json::Value req = request("set", settings);
    // Set after the settings are copied in, so this role wins over a "role" member there.
    req["role"] = role;
    return call(req)["ok"].asBool();
}

bool TestCloudServer::setOverride(int cmd, const Json::Value& fields, const std::string& role) {
    Json::Value req = request("override", fields);
    req["cmd"] = cmd;
    // An empty role is left out of the request, not sent as an empty string.
    if (!role.empty()) req["role"] = role;
    return call(req)["ok"].asBool();
}

bool TestCloudServer::clearOverrides() { return call(request("clear_overrides"))["ok"].asBool(); }

bool TestCloudServer::setAccount(const Json::Value& fields) {
    return call(request("account", fields))["ok"].asBool();
}

bool TestCloudServer::reset(bool clearEvents) {
    Json::Value req = request("reset");
    req["events"] = clearEvents;
    return call(req)["ok"].asBool();
}

int TestCloudServer::addListener(const std::string& role) {
    Json::Value req = request("add_listener");
    req["role"] = role;
    Json::Value reply = call(req);
    // -1 stands for a refusal as well as for a failed channel.
    return reply["ok"].asBool() ? reply["port"].asInt() : -1;
}

Json::Value TestCloudServer::inject(const Json::Value& frame) { return call(request("inject", frame)); }

// The viewer is the source here, while waitForSignal() looks for frames with the viewer as
// destination; both use command 0x58 with type 0.
Json::Value TestCloudServer::injectSignal(uint32_t viewerAddrId, const Json::Value& message) {
    Json::Value frame;
    frame["role"] = "app";
    frame["cmd"] = 0x58;
    frame["type"] = 0;
    frame["src"] = viewerAddrId;
    frame["json"] = message;
    return inject(frame);
}

std::optional<Json::Value> TestCloudServer::waitForSignal(uint32_t viewerAddrId, const std::string& action,
                                                          double timeout, size_t since) {
    Json::Value match;
    match["dst"] = viewerAddrId;
    match["type"] = 0;
    // With an empty action the match has no condition on the message, so any signal to this viewer
    // fits.
    if (!action.empty()) match["json"]["action"] = action;
    auto event = waitForFrame(0x58, timeout, since, match);
    if (!event) return std::nullopt;
    return (*event)["json"];
}

bool TestCloudServer::step(int conn) {
    Json::Value req = request("step");
    // A negative number leaves "conn" out of the request.
    if (conn >= 0) req["conn"] = conn;
    return call(req)["ok"].asBool();
}

bool TestCloudServer::closeConnections(const std::string& role) {
    Json::Value req = request("close");
    if (!role.empty()) req["role"] = role;
    return call(req)["ok"].asBool();
}

// Gives 0 when the call fails, since the failure reply has no "events" member and a null value
// converts to 0.
size_t TestCloudServer::eventCount() { return call(request("info"))["events"].asUInt(); }

std::vector<Json::Value> TestCloudServer::events(const Json::Value& match, size_t since) {
    Json::Value req = request("events");
    req["match"] = match;
    req["since"] = static_cast<Json::UInt64>(since);
    Json::Value reply = call(req);
    std::vector<Json::Value> out;
    // A failed call has no "events" either, so the result is then empty, just as when nothing
    // matched.
    for (const auto& e : reply["events"]) out.push_back(e);
    return out;
}

std::optional<Json::Value> TestCloudServer::waitFor(const Json::Value& match, double timeout,
                                                    size_t since, int count) {
    Json::Value req = request("wait");
    req["match"] = match;
    req["since"] = static_cast<Json::UInt64>(since);
    req["count"] = count;
    req["timeout"] = timeout;
    // The server does the waiting, so the channel's own limit must be longer: a 5 second wait
    // allows 35 seconds for the reply. With equal limits the channel could give up just before the
    // server's answer came.
    Json::Value reply = call(req, timeout + 30);
    if (!reply["ok"].asBool()) return std::nullopt;
    return reply["event"];
}

std::optional<Json::Value> TestCloudServer::waitForFrame(int cmd, double timeout, size_t since,
                                                         const Json::Value& match) {
    Json::Value m = match.isObject() ? match : Json::Value(Json::objectValue);
    // These two members replace any of the same name in the caller's match.
    m["event"] = "frame";
    m["cmd"] = cmd;
    return waitFor(m, timeout, since);
}

std::optional<Json::Value> TestCloudServer::waitForConnection(const std::string& role,
                                                              double timeout, size_t since) {
    Json::Value m;
    m["event"] = "connect";
    if (!role.empty()) m["role"] = role;
    return waitFor(m, timeout, since);
}

std::vector<Json::Value> TestCloudServer::errorReports(size_t since) {
    Json::Value m;
    m["event"] = "http";
    m["path"] = "/client_log";
    std::vector<Json::Value> out;
    // Only the "json" member of each event is passed on, not the event around it.
    for (const auto& e : events(m, since)) out.push_back(e["json"]);
    return out;
}

std::optional<Json::Value> TestCloudServer::waitForErrorReport(const std::string& errorType,
                                                               double timeout, size_t since) {
    Json::Value m;
    m["event"] = "http";
    m["path"] = "/client_log";
    m["json"]["error_type"] = errorType;
    auto e = waitFor(m, timeout, since);
    if (!e) return std::nullopt;
    return (*e)["json"];
}

// Reads two digits per byte, so "7f0a" gives the bytes 127 and 10. A single digit left at the end
// is ignored, and a pair such as "zz" makes std::stoi throw.
std::string TestCloudServer::hexToBytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string TestCloudServer::bytesToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would give a negative index after the shift. The
    // byte 0xa7 splits into 10 and 7 and is written as "a7".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}
