/*
 * Test doubles for the launcher's outside world, shared by its tests: command lines are recorded
 * instead of run, program starts and stops are counted, and log lines are kept in memory. Code
 * under test reaches them through the launcher's own interfaces, and the test then reads their
 * public members. Table answers have to be set before the call that should meet them. The log
 * lines are guarded by a mutex, while the runner's and the program's records are not, so those
 * belong to one thread at a time.
 */
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/launcher/CommandRunner.h"
#include "app/launcher/Service.h"

// The whole content of a file, empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream all;
    // A file that did not open yields no characters here, so the result is the empty string and no
    // exception.
    all << file.rdbuf();
    return all.str();
}

// A runner that records every command line and answers from a table (by the joined line;
// unlisted lines succeed with no output).
class RecordingRunner : public launcher::CommandRunner {
public:
    // Words are joined with single blanks, so "launchctl" with {"load", "/a"} becomes "launchctl
    // load /a". The line is recorded before the lookup, so a command set to fail still shows up in
    // lines.
    launcher::CommandResult run(const std::string& command, bool, const std::vector<std::string>& args) override {
        std::string line = command;
        for (const auto& arg : args) line += " " + arg;
        lines.push_back(line);
        auto it = answers.find(line);
        return it == answers.end() ? launcher::CommandResult{} : it->second;
    }
    // The key must equal the joined line exactly. The answer stays for later runs of that line,
    // and a second call for it replaces the first.
    void fail(const std::string& line, const std::string& message) {
        answers[line] = launcher::CommandResult{1, "", launcher::Error(message)};
    }

    std::vector<std::string> lines;
    std::map<std::string, launcher::CommandResult> answers;
};

// A program that counts its starts and stops.
class CountingProgram : public launcher::Interface {
public:
    launcher::Error start(launcher::Service&) override {
        ++starts;
        return {};
    }
    launcher::Error stop(launcher::Service&) override {
        ++stops;
        return {};
    }
    int starts = 0, stops = 0;
};

// A service that hands out a logger recording its lines; the rest does nothing.
class RecordingService : public launcher::Service {
public:
    struct Lines : launcher::Logger {
        launcher::Error error(const std::string& m) override { return add("E " + m); }
        launcher::Error warning(const std::string& m) override { return add("W " + m); }
        launcher::Error info(const std::string& m) override { return add("I " + m); }
        launcher::Error add(const std::string& line) {
            std::lock_guard<std::mutex> hold(lock);
            lines.push_back(line);
            return {};
        }
        // Returns a copy made under the lock, so a test can go through it while further lines
        // arrive.
        std::vector<std::string> all() {
            std::lock_guard<std::mutex> hold(lock);
            return lines;
        }
        std::mutex lock;
        std::vector<std::string> lines;
    };
    launcher::Error install() override { return {}; }
    launcher::Error uninstall() override { return {}; }
    launcher::Error start() override { return {}; }
    launcher::Error stop() override { return {}; }
    launcher::Error restart() override { return {}; }
    launcher::Error run() override { return {}; }
    std::pair<launcher::Status, launcher::Error> status() override { return {launcher::Status::Unknown, {}}; }
    std::pair<std::shared_ptr<launcher::Logger>, launcher::Error> logger(launcher::ErrorChannel) override {
        return {log, {}};
    }
    std::pair<std::shared_ptr<launcher::Logger>, launcher::Error> systemLogger(launcher::ErrorChannel) override {
        return {log, {}};
    }
    std::string string() const override { return "recording"; }
    std::string platform() const override { return "recording"; }

    // Both logger() and systemLogger() hand out this one object, so lines from either end up in a
    // single list in the order they came.
    std::shared_ptr<Lines> log = std::make_shared<Lines>();
};
