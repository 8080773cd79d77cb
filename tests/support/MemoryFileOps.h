#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/FileOps.h"

// Files in memory that can crash, or fail once, at a chosen step. Each file is an inode
// with the bytes the process sees and the bytes on disk (as of its last sync); the
// folder's names likewise have a live and a durable set (as of the last folder sync).
// Folders always exist. Thread-safe.
class MemoryFileOps : public FileOps {
public:
    enum class Fault {
        FailOnce,    // the step fails and later steps work
        ProcessKill, // the process dies: everything it did stays
        PowerLoss,   // the machine dies: unsynced bytes and names are dropped
        TornWrites,  // the machine dies after its journal: names stay, unsynced bytes are cut in half
    };

    // The `step`-th changing call from now (1 = the next) does not happen. For a crash it
    // and every later call fail, until restart().
    void injectAt(int step, Fault fault) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_faultIn = step;
        m_fault = fault;
    }
    bool crashed() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_dead;
    }
    bool faulted() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_faulted;
    }
    // The machine is back: what survived is on disk, and calls work again.
    void restart() {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto& [name, inode] : m_live) inode->synced = inode->data;
        m_durable = m_live;
        m_dead = m_faulted = false;
        m_faultIn = 0;
    }
    // A file as it stands, or written by hand (durable at once).
    std::optional<std::string> peek(const std::string& path) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_live.find(path);
        return it == m_live.end() ? std::nullopt : std::optional<std::string>(it->second->data);
    }
    void put(const std::string& path, std::string_view bytes) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_live[path] = std::make_shared<Inode>(Inode{std::string(bytes), std::string(bytes)});
        m_durable[path] = m_live[path];
    }

    bool exists(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        return !m_dead && m_live.count(path);
    }
    std::optional<std::string> read(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_live.find(path);
        if (m_dead || it == m_live.end()) return std::nullopt;
        return it->second->data;
    }
    bool create(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!step() || m_live.count(path)) return false;
        m_live[path] = std::make_shared<Inode>();
        return true;
    }
    bool write(const std::string& path, std::string_view bytes) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!step()) return false;
        auto& inode = m_live[path];
        if (!inode) inode = std::make_shared<Inode>();
        inode->data.assign(bytes);
        return true;
    }
    bool sync(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!step() || !m_live.count(path)) return false;
        m_live[path]->synced = m_live[path]->data;
        return true;
    }
    bool rename(const std::string& from, const std::string& to) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!step() || !m_live.count(from)) return false;
        m_live[to] = m_live[from];
        m_live.erase(from);
        return true;
    }
    bool syncFolder(const std::string&) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!step()) return false;
        m_durable = m_live;
        return true;
    }
    bool remove(const std::string& path) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!step()) return false;
        m_live.erase(path);
        return true;
    }
    bool makeFolder(const std::string&) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        return !m_dead;
    }

private:
    struct Inode {
        std::string data;
        std::string synced;
    };

    // False when this step must not happen.
    bool step() {
        if (m_dead) return false;
        if (m_faultIn == 0 || --m_faultIn > 0) return true;
        m_faulted = true;
        if (m_fault == Fault::FailOnce) return false;
        m_dead = true;
        if (m_fault == Fault::PowerLoss) {
            m_live = m_durable;
            for (auto& [name, inode] : m_live) inode->data = inode->synced;
        } else if (m_fault == Fault::TornWrites) {
            for (auto& [name, inode] : m_live) {
                if (inode->data != inode->synced) inode->data.resize(inode->data.size() / 2);
            }
        }
        return false;
    }

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Inode>> m_live;
    std::map<std::string, std::shared_ptr<Inode>> m_durable;
    int m_faultIn = 0;
    Fault m_fault = Fault::FailOnce;
    bool m_dead = false;
    bool m_faulted = false;
};
