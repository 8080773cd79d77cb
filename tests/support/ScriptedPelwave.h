#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/zwave/Pelwave.h"

// A Z-Wave controller whose stack is a script: every operation is recorded with its
// arguments ("hasNodeFailed 5") and answers what the test set for its name (true unless
// set). The queue, the flags and update are the real controller's; the test chooses the
// flags and queues events as OpenZWave's threads would. Thread-safe.
class ScriptedPelwave : public Pel::Pelwave {
public:
    ScriptedPelwave() : Pel::Pelwave("/dev/ttyACM0", "/nonexistent/") {}

    // The answer of the operation `name` ("addNode", "setValue", ...) from now on.
    void answer(const std::string& name, bool result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[name] = result;
    }
    void flags(bool nodesQueried, bool driverFailed) { setFlags(nodesQueried, driverFailed); }
    void nodes(MYJson::Value nodes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nodes = std::move(nodes);
    }
    // Runs on the calling thread as each operation is recorded (a test may hold it there).
    // Set before the controller is shared.
    std::function<void(const std::string& call)> onCall;
    // The operations called so far, each as its name and arguments, in order.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    MYJson::Value getNodesInfo() override {
        record("getNodesInfo");
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nodes;
    }
    bool addNode() override { return run("addNode"); }
    bool removeNode() override { return run("removeNode"); }
    bool cancelControllerCommand() override { return run("cancelControllerCommand"); }
    bool hasNodeFailed(const std::string& nodeId) override { return run("hasNodeFailed", {nodeId}); }
    bool removeFailedNode(const std::string& nodeId) override { return run("removeFailedNode", {nodeId}); }
    bool requestNetworkUpdate() override { return run("requestNetworkUpdate"); }
    bool setConfigParam(const std::string& nodeId, const std::string& param, const std::string& value,
                        const std::string& size) override {
        return run("setConfigParam", {nodeId, param, value, size});
    }
    void removeOtherNode() override { record("removeOtherNode"); }
    bool reset() override { return run("reset"); }
    bool getChangeVerified(const std::string& nodeId, const std::string& instance, const std::string& classId,
                           const std::string& index) override {
        return run("getChangeVerified", {nodeId, instance, classId, index});
    }
    void setChangeVerified(const std::string& nodeId, const std::string& instance, const std::string& classId,
                           const std::string& index) override {
        record("setChangeVerified", {nodeId, instance, classId, index});
    }
    bool setValue(const std::string& nodeId, const std::string& instance, const std::string& classId,
                  const std::string& index, const std::string& value) override {
        return run("setValue", {nodeId, instance, classId, index, value});
    }
    bool refreshValue(const std::string& nodeId, const std::string& instance, const std::string& classId,
                      const std::string& index) override {
        return run("refreshValue", {nodeId, instance, classId, index});
    }
    bool refreshNodeValue(const std::string& nodeId) override { return run("refreshNodeValue", {nodeId}); }
    bool refreshAllValue() override { return run("refreshAllValue"); }

private:
    void record(const std::string& name, const std::vector<std::string>& args = {}) {
        std::string call = name;
        for (const std::string& arg : args) call += " " + arg;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
        }
        if (onCall) onCall(call);
    }
    bool run(const std::string& name, const std::vector<std::string>& args = {}) {
        record(name, args);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_answers.find(name);
        return found == m_answers.end() || found->second;
    }

    std::mutex m_mutex;
    std::map<std::string, bool> m_answers;
    std::vector<std::string> m_calls;
    MYJson::Value m_nodes{MYJson::objectValue};
};
