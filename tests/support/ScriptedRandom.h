#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <algorithm>

#include "core/foundation/SecureRandom.h"

// A random source that hands out queued 32-bit words (native byte order), installed as the
// process's source for the life of the object. An empty queue gives zero bytes.
class ScriptedRandom : public SecureRandom {
public:
    explicit ScriptedRandom(std::deque<uint32_t> words = {}) : m_words(std::move(words)) {
        SecureRandom::install(this);
    }
    ~ScriptedRandom() override { SecureRandom::install(nullptr); }

    void fill(void* buf, size_t size) const override {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto* out = static_cast<unsigned char*>(buf);
        for (size_t done = 0; done < size; done += sizeof(uint32_t)) {
            uint32_t word = 0;
            if (!m_words.empty()) {
                word = m_words.front();
                m_words.pop_front();
            }
            ++m_draws;
            std::memcpy(out + done, &word, std::min(sizeof word, size - done));
        }
    }

    void push(uint32_t word) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_words.push_back(word);
    }
    // How many words were drawn so far.
    int draws() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_draws;
    }
    size_t left() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_words.size();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::deque<uint32_t> m_words;
    mutable int m_draws = 0;
};
