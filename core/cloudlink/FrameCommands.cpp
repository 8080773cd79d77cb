/*
 * Turns command codes and frame types into text for log lines. A table of all 256 byte values is
 * built on first use from the name rows, with a numbered placeholder wherever no name exists. The
 * label functions return references into that table, while `getCMDName` and `getCMDType` take any
 * int, return copies, and format values outside a byte on the spot.
 */
#include "core/cloudlink/FrameCommands.h"

#include <array>
#include <cstdio>

namespace {

// Kept in code order because `frameCommandNames` exposes the rows as they stand; the label lookup
// goes by code and does not depend on the order.
constexpr FrameCommandName kNames[] = {
    {FRAME_CMD_NET_ERROR, "FRAME_CMD_NET_ERROR"},
    {FRAME_CMD_HEART_BEAT, "FRAME_CMD_HEART_BEAT"},
    {FRAME_CMD_GET_ADDR_ID, "FRAME_CMD_GET_ADDR_ID"},
    {FRAME_CMD_USER_REGISTER, "FRAME_CMD_USER_REGISTER"},
    {FRAME_CMD_USER_LOGIN, "FRAME_CMD_USER_LOGIN"},
    {FRAME_CMD_USER_RELOGIN, "FRAME_CMD_USER_RELOGIN"},
    {FRAME_CMD_USER_SET_MODE, "FRAME_CMD_USER_SET_MODE"},
    {FRAME_CMD_USER_ADD, "FRAME_CMD_USER_ADD"},
    {FRAME_CMD_USER_REMOVE, "FRAME_CMD_USER_REMOVE"},
    {FRAME_CMD_USER_SET_PIN, "FRAME_CMD_USER_SET_PIN"},
    {FRAME_CMD_USER_SET_INFO, "FRAME_CMD_USER_SET_INFO"},
    {FRAME_CMD_USER_SET_ACTIVATED, "FRAME_CMD_USER_SET_ACTIVATED"},
    {FRAME_CMD_USER_SET_PASSWORD, "FRAME_CMD_USER_SET_PASSWORD"},
    {FRAME_CMD_USER_GET_INFO, "FRAME_CMD_USER_GET_INFO"},
    {FRAME_CMD_USER_GET_LIST, "FRAME_CMD_USER_GET_LIST"},
    {FRAME_CMD_USER_FORGOT_PASSWORD, "FRAME_CMD_USER_FORGOT_PASSWORD"},
    {FRAME_CMD_USER_LOGOUT, "FRAME_CMD_USER_LOGOUT"},
    {FRAME_CMD_CAMERA_ADD, "FRAME_CMD_CAMERA_ADD"},
    {FRAME_CMD_CAMERA_DELETE, "FRAME_CMD_CAMERA_DELETE"},
    {FRAME_CMD_CAMERA_EDIT, "FRAME_CMD_CAMERA_EDIT"},
    {FRAME_CMD_CAMERA_GET, "FRAME_CMD_CAMERA_GET"},
    {FRAME_CMD_CAMERA_LIST, "FRAME_CMD_CAMERA_LIST"},
    {FRAME_CMD_CAMERA_PLAY, "FRAME_CMD_CAMERA_PLAY"},
    {FRAME_CMD_CAMERA_STOP, "FRAME_CMD_CAMERA_STOP"},
    {FRAME_CMD_SECURITY_STATUS_BROADCAST, "FRAME_CMD_SECURITY_STATUS_BROADCAST"},
    {FRAME_CMD_SECURITY_GET_STATUS, "FRAME_CMD_SECURITY_GET_STATUS"},
    {FRAME_CMD_SECURITY_DISARM, "FRAME_CMD_SECURITY_DISARM"},
    {FRAME_CMD_SECURITY_AWAY, "FRAME_CMD_SECURITY_AWAY"},
    {FRAME_CMD_SECURITY_STAY, "FRAME_CMD_SECURITY_STAY"},
    {FRAME_CMD_EVENT_BROADCAST, "FRAME_CMD_EVENT_BROADCAST"},
    {FRAME_CMD_EVENT_PRODUCE, "FRAME_CMD_EVENT_PRODUCE"},
    {FRAME_CMD_EVENT_GET_LIST, "FRAME_CMD_EVENT_GET_LIST"},
    {FRAME_CMD_PLAYER_SOUND, "FRAME_CMD_PLAYER_SOUND"},
    {FRAME_CMD_PLAYER_VIDEO, "FRAME_CMD_PLAYER_VIDEO"},
    {FRAME_SIGN_HEART_BEAT, "FRAME_SIGN_HEART_BEAT"},
    {FRAME_CMD_SOF, "FRAME_CMD_SOF"},
};

std::string unknownName(int value) {
    // The longest result, with eight hex digits, takes 29 bytes including the terminator.
    char text[32];
    // The cast makes a negative value print as its 32-bit pattern: -1 gives 0xffffffff, while 5
    // gives 0x05.
    std::snprintf(text, sizeof text, "FRAME_CMD_UNKNOW(0x%02x)", static_cast<unsigned>(value));
    return text;
}

// Every byte's label, made once: the link names each frame it logs.
struct Labels {
    std::array<std::string, 256> commands;
    std::array<std::string, 256> types;
    Labels() {
        // Placeholders go in first and the known names overwrite them, so a code without a row,
        // such as 0x05, still has a label.
        for (int code = 0; code < 256; ++code) {
            commands[code] = types[code] = unknownName(code);
        }
        for (const FrameCommandName& row : kNames) commands[row.code] = row.name;
        types[FRAME_CMD_REQ] = "FRAME_CMD_REQ";
        types[FRAME_CMD_RES] = "FRAME_CMD_RES";
    }
};

const Labels& labels() {
    // Initialised once even when several threads call first, and never changed afterwards, so
    // references into it can be read without a lock.
    static const Labels table;
    return table;
}

// Must be checked before narrowing to uint8_t: 256 would wrap to 0 and be reported as
// FRAME_CMD_NET_ERROR.
bool isByte(int value) { return value >= 0 && value <= 0xFF; }

}  // namespace

std::span<const FrameCommandName> frameCommandNames() { return kNames; }

// Needs no bounds check, as a uint8_t cannot exceed the last index, 255.
const std::string& frameCommandLabel(uint8_t code) { return labels().commands[code]; }

const std::string& frameTypeLabel(uint8_t type) { return labels().types[type]; }

std::string getCMDName(int code) {
    return isByte(code) ? frameCommandLabel(static_cast<uint8_t>(code)) : unknownName(code);
}

std::string getCMDType(int type) {
    return isByte(type) ? frameTypeLabel(static_cast<uint8_t>(type)) : unknownName(type);
}
