/*
 * Writes fields at the back of one string and takes them from its front, so they come out in the
 * order they went in. The numeric methods funnel into addBigEndian and delBigEndian, while strings
 * and raw blocks handle their bytes themselves. Every path asks fits before it changes anything,
 * and both directions advance the same count: writing a 4-byte field and taking it back uses 8
 * bytes of the limit.
 */
#include "core/foundation/CNetData.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

void CNetData::Reset() {
    m_buffer.clear();
    m_position = 0;
}

void CNetData::SetLimit(int limit) { m_limit = limit < 0 ? 0 : limit; }

// Restarting the count gives the received message the whole limit, whatever was written or taken
// before.
void CNetData::SetBuffer(std::string bytes) {
    m_buffer = std::move(bytes);
    m_position = 0;
}

// The sum is formed in long long, so a count near the int maximum cannot wrap. Once this passes,
// the new count is at most m_limit, so the callers' int additions cannot overflow either. If the
// limit is lowered below the count, even a zero-length field is refused.
bool CNetData::fits(long long n) const { return n >= 0 && m_position + n <= m_limit; }

// Sends only the low `bytes` bytes of the value, highest first, so a short of -2 goes out as FF
// FE.
int CNetData::addBigEndian(unsigned long long value, int bytes) {
    if (!fits(bytes)) return -1;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        m_buffer.push_back(static_cast<char>((value >> shift) & 0xFF));
    return m_position += bytes;
}

bool CNetData::delBigEndian(unsigned long long& value, int bytes) {
    if (!fits(bytes) || m_buffer.size() < static_cast<size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(m_buffer[i]);
    // Erasing moves the remaining bytes forward, so the next field always starts at index 0; the
    // cost grows with what is left in the buffer.
    m_buffer.erase(0, bytes);
    m_position += bytes;
    return true;
}

int CNetData::AddByte(unsigned char value) { return addBigEndian(value, 1); }
int CNetData::AddChar(char value) { return addBigEndian(static_cast<unsigned char>(value), 1); }
int CNetData::AddWord(unsigned short value) { return addBigEndian(value, 2); }
int CNetData::AddShort(short value) { return addBigEndian(static_cast<unsigned short>(value), 2); }
int CNetData::AddDword(unsigned int value) { return addBigEndian(value, 4); }
int CNetData::AddInt(int value) { return addBigEndian(static_cast<unsigned int>(value), 4); }
int CNetData::AddUint64(unsigned long long value) { return addBigEndian(value, 8); }
int CNetData::AddInt64(long long value) { return addBigEndian(static_cast<unsigned long long>(value), 8); }
int CNetData::AddFloat(float value) { return addBigEndian(std::bit_cast<uint32_t>(value), 4); }

// The length word and the characters are checked against the limit together, so the AddWord below
// cannot fail and no length is left without its text. "abc" with a count of 10 adds 00 03 61 62 63
// and advances the count by 5; with a count of 3 only "ab" is sent.
int CNetData::AddString(const char* text, int count) {
    if (!text || count < 1) return -1;
    int length = Strnlen(text, count - 1);
    if (length > std::numeric_limits<unsigned short>::max() || !fits(2LL + length)) return -1;
    AddWord(static_cast<unsigned short>(length));
    m_buffer.append(text, length);
    return m_position += length;
}

int CNetData::AddBuf(unsigned char const* data, int n) {
    if (!data || !fits(n)) return -1;
    m_buffer.append(reinterpret_cast<const char*>(data), n);
    return m_position += n;
}

template <typename T>
int CNetData::delNumber(T& value, int bytes) {
    // Reading into a local leaves the caller's variable alone on refusal. A float gets its bits
    // back unchanged, since a plain cast would convert the integer's numeric value instead.
    unsigned long long raw = 0;
    if (!delBigEndian(raw, bytes)) return -1;
    if constexpr (std::is_same_v<T, float>) {
        value = std::bit_cast<float>(static_cast<uint32_t>(raw));
    } else {
        value = static_cast<T>(raw);
    }
    return m_position;
}

int CNetData::DelByte(unsigned char& value) { return delNumber(value, 1); }
int CNetData::DelChar(char& value) { return delNumber(value, 1); }
int CNetData::DelWord(unsigned short& value) { return delNumber(value, 2); }
int CNetData::DelShort(short& value) { return delNumber(value, 2); }
int CNetData::DelDword(unsigned int& value) { return delNumber(value, 4); }
int CNetData::DelInt(int& value) { return delNumber(value, 4); }
int CNetData::DelUint64(unsigned long long& value) { return delNumber(value, 8); }
int CNetData::DelInt64(long long& value) { return delNumber(value, 8); }
int CNetData::DelFloat(float& value) { return delNumber(value, 4); }

int CNetData::DelString(char* text, int size) {
    if (!text || m_buffer.size() < 2) return -1;
    // Only peeks at the length word. A field holding "abc" needs a `size` of at least 4 and then
    // advances the count by 5; a zero or negative `size` always fails, as even an empty string
    // needs its terminator.
    int length = (static_cast<unsigned char>(m_buffer[0]) << 8) | static_cast<unsigned char>(m_buffer[1]);
    // Checked whole before anything is taken, so a refused field stays in the buffer.
    if (!fits(2LL + length) || m_buffer.size() < 2u + length || size < length + 1) return -1;
    std::memcpy(text, m_buffer.data() + 2, length);
    text[length] = '\0';
    m_buffer.erase(0, 2 + length);
    return m_position += 2 + length;
}

int CNetData::DelBuf(unsigned char* data, int n) {
    if (!data || !fits(n) || m_buffer.size() < static_cast<size_t>(n)) return -1;
    std::memcpy(data, m_buffer.data(), n);
    m_buffer.erase(0, n);
    return m_position += n;
}

// Never reads past `count` characters, so the text needs no zero byte within them.
int CNetData::Strnlen(const char* text, int count) {
    if (!text || count < 1) return 0;
    return static_cast<int>(::strnlen(text, count));
}
