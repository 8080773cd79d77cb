/*
 * Encodes through OpenSSL's EVP_EncodeBlock and decodes with its own table-driven loop, which
 * tolerates foreign bytes such as line breaks. The string functions size the buffers, call the raw
 * routines in Pel and turn decoding errors into an empty string. basicCredentials builds on that:
 * a failed decode has no colon, so it gives no credentials.
 */
#include "core/foundation/Base64.h"

#include "core/foundation/AlphabetTable.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/OpenSslHandles.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace Pel {

// The header's extern declaration gives this constant external linkage; constexpr alone would keep
// it local to this source.
constexpr char alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> kDecodeTable = reverseAlphabet(alphabet, kNotInAlphabet);

// EVP_EncodeBlock takes an int length; pieces are whole groups so they join seamlessly.
constexpr uint32_t kEncodePiece = 3u << 20;

}  // namespace

// The zero byte written first covers empty input, where the loop never runs. EVP_EncodeBlock ends
// each piece with a zero byte but leaves it out of its return value, so the next piece overwrites
// it. Pieces are multiples of 3 bytes, so padding can appear only after the last one.
void _base64Encode(const uint8_t* in, uint32_t length, char* out) {
    auto* to = reinterpret_cast<unsigned char*>(out);
    *to = '\0';
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, kEncodePiece);
        to += EVP_EncodeBlock(to, in + done, static_cast<int>(piece));
        done += piece;
    }
}

int _base64Decode(const char* in, uint32_t length, uint8_t* out, uint32_t* outLength) {
    uint32_t written = 0;
    uint32_t group = 0;
    int inGroup = 0;
    int errors = 0;
    bool sawPad = false;
    for (uint32_t i = 0; i < length; ++i) {
        if (in[i] == '=') {
            sawPad = true;
            break;
        }
        const int value = kDecodeTable[static_cast<uint8_t>(in[i])];
        if (value == kNotInAlphabet) continue;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++inGroup == 4) {
            out[written++] = static_cast<uint8_t>(group >> 16);
            out[written++] = static_cast<uint8_t>(group >> 8);
            out[written++] = static_cast<uint8_t>(group);
            group = 0;
            inGroup = 0;
        }
    }
    // Two characters hold 12 bits and three hold 18, so the lowest 4 or 2 bits are filler and are
    // shifted out. For "QUI=" the group is 66824: shifted by 10 it gives 65, and by 2 its low byte
    // is 66, so the result is "AB".
    if (sawPad) {
        if (inGroup == 1) {
            std::fputs("base64Decode: encoding incomplete: at least 2 bits missing", stderr);
            ++errors;
        } else if (inGroup == 2) {
            out[written++] = static_cast<uint8_t>(group >> 4);
        } else if (inGroup == 3) {
            out[written++] = static_cast<uint8_t>(group >> 10);
            out[written++] = static_cast<uint8_t>(group >> 2);
        }
    }
    *outLength = written;
    return errors;
}

}  // namespace Pel

std::string base64Encode(std::string bytes) {
    if (bytes.empty()) return {};
    const size_t groups = (bytes.size() + 2) / 3;
    std::vector<char> scratch(4 * groups + 4);
    Pel::_base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                       scratch.data());
    return std::string(scratch.data(), 4 * groups);
}

std::string base64Decode(std::string text) {
    // From 1 to 4: text of a whole length still gets four "=". This matters because _base64Decode
    // flushes an open group only after seeing a "=", and skipped bytes can make the length whole
    // while a group is open, as in "QU", a line break and "I".
    const size_t pad = 4 - text.size() % 4;
    if (pad == 3) {
        std::fputs("Base64Utils: padding error decoding", stdout);
        return {};
    }
    text.append(pad, '=');
    std::vector<uint8_t> out(3 * text.size() / 4 + 1);
    uint32_t written = 0;
    if (Pel::_base64Decode(text.data(), static_cast<uint32_t>(text.size()), out.data(), &written) != 0) {
        std::fputs("Base64Utils: error decoding", stdout);
        return {};
    }
    return std::string(reinterpret_cast<const char*>(out.data()), written);
}

std::optional<std::pair<std::string, std::string>> basicCredentials(const std::string& encoded) {
    const std::string text = base64Decode(encoded);
    const size_t colon = text.find(':');
    // Either part may be empty: ":" alone gives two empty strings, and "YTpi" gives "a" and "b".
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return std::nullopt;
    return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
}
