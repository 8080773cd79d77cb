#pragma once

#include <string>

// Packs typed fields into an owned byte string in network byte order (most significant
// byte first) and takes them off its front again. Every field of n bytes, written or
// taken, is counted against a byte limit: once the count would pass the limit the
// operation returns -1 and changes nothing. The limit is 0 until SetLimit, so a fresh
// object refuses every field.
//
// Add operations return the new count, or -1. Del operations take the field off the
// front of the buffer, store its value through their argument and return the new count;
// they return -1, change nothing and leave the argument alone when the limit refuses the
// field or the buffer holds fewer bytes than it. Strings travel as a 2-byte length and
// their characters, without terminator.
//
// Not thread-safe: an object belongs to one thread at a time.
class CNetData {
public:
    CNetData() = default;
    virtual ~CNetData() = default;

    // Empties the buffer and sets the count to 0; the limit stays.
    void Reset();

    // The most bytes that fields may account for in all; negative counts as 0.
    void SetLimit(int limit);
    int GetLimit() const { return m_limit; }
    // Bytes accounted for so far by Add and Del operations together.
    int GetPosition() const { return m_position; }
    // The bytes written and not yet taken.
    const std::string& GetBuffer() const { return m_buffer; }
    // Replaces the buffer with received bytes, to take fields from; the count restarts at 0.
    void SetBuffer(std::string bytes);

    int AddByte(unsigned char value);
    int AddChar(char value);
    int AddWord(unsigned short value);
    int AddShort(short value);
    int AddDword(unsigned int value);
    int AddInt(int value);
    int AddUint64(unsigned long long value);
    int AddInt64(long long value);
    // The IEEE 754 bits of the value, as a 4-byte integer.
    int AddFloat(float value);
    // The text's length L (its characters before the first zero byte, at most count - 1:
    // count is the size of the buffer the text lives in) as a word, then the L characters.
    // -1 for a null text, a count below 1, or a length that does not fit 16 bits.
    int AddString(const char* text, int count);
    // Appends n raw bytes; -1 for a null pointer or a negative n.
    int AddBuf(unsigned char const* data, int n);

    int DelByte(unsigned char& value);
    int DelChar(char& value);
    int DelWord(unsigned short& value);
    int DelShort(short& value);
    int DelDword(unsigned int& value);
    int DelInt(int& value);
    int DelUint64(unsigned long long& value);
    int DelInt64(long long& value);
    int DelFloat(float& value);
    // Takes a string field into `text`, a buffer of `size` bytes, with a zero byte after
    // its characters. -1 when the field (length word and characters) is not whole in the
    // buffer, would pass the limit, or its characters and terminator do not fit `size`.
    int DelString(char* text, int size);
    // Takes n raw bytes into `data`; -1 for a null pointer or a negative n.
    int DelBuf(unsigned char* data, int n);

    // The characters before the first zero byte among the first `count` of `text`; the
    // count itself when there is none. 0 for a null text or a count below 1.
    static int Strnlen(const char* text, int count);

private:
    // Whether n more bytes fit under the limit.
    bool fits(long long n) const;
    int addBigEndian(unsigned long long value, int bytes);
    // Takes `bytes` bytes from the front as one big-endian number; false when refused.
    bool delBigEndian(unsigned long long& value, int bytes);
    template <typename T>
    int delNumber(T& value, int bytes);

    std::string m_buffer;
    int m_limit = 0;
    int m_position = 0;
};
