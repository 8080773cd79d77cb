#pragma once

#include <string>
#include <vector>

// One message of a protocol: its id and its name.
struct CSDMessage {
    unsigned int id = 0;
    std::string name;
};

// Describes a message protocol: a name, the range of its message ids and its messages.
// A plain value; not thread-safe.
class CSDProtocol {
public:
    void SetName(std::string name) { m_name = std::move(name); }
    std::string GetName() const { return m_name; }
    void SetMinMsgId(unsigned int id) { m_minMsgId = id; }
    unsigned int GetMinMsgId() const { return m_minMsgId; }
    void SetMaxMsgId(unsigned int id) { m_maxMsgId = id; }
    unsigned int GetMaxMsgId() const { return m_maxMsgId; }
    // The message list itself, for the caller to read and change; valid while the
    // protocol lives.
    std::vector<CSDMessage>* GetMsgList() { return &m_msgList; }

private:
    std::string m_name;
    unsigned int m_minMsgId = 0;
    unsigned int m_maxMsgId = 0;
    std::vector<CSDMessage> m_msgList;
};
