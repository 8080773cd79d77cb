#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/launcher/CommandRunner.h"
#include "app/launcher/Service.h"

// The whole content of a file, empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
}

// A runner that records every command line and answers from a table (by the joined line;
// unlisted lines succeed with no output).
class RecordingRunner : public launcher::CommandRunner {
public:
    launcher::CommandResult run(const std::string& command, bool, const std::vector<std::string>& args) override {
        std::string line = command;
        for (const auto& arg : args) line += " " + arg;
        lines.push_back(line);
        auto it = answers.find(line);
        return it == answers.end() ? launcher::CommandResult{} : it->second;
    }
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
