#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The vocabulary of the hub's frames: command codes, the two types, the cipher marks and
// the destination ids. The same codes travel over the cloud link and over the viewers'
// data channels.

// ---- Types ----
inline constexpr uint8_t FRAME_CMD_REQ = 0;  // a request or a notice
inline constexpr uint8_t FRAME_CMD_RES = 1;  // a response: same code, sent to the request's sender

// ---- Outer-head bytes ----
inline constexpr uint8_t FRAME_CMD_SOF = 0xFF;          // first byte of every frame
inline constexpr uint8_t FRAME_SIGN_HEART_BEAT = 0xFE;  // lone byte the service sends between frames

// ---- Cipher marks (byte 1 of a frame; the writer's callers pass the same numbers) ----
inline constexpr uint8_t FRAME_ENCRYPT_RSA = 0xFF;   // raw RSA under the server's public key
inline constexpr uint8_t FRAME_ENCRYPT_AES = 0xFE;   // AES-CBC under the session key
inline constexpr uint8_t FRAME_ENCRYPT_NONE = 0xFD;  // the inner message as it is

// ---- Destination ids ----
inline constexpr uint32_t FRAME_DEST_SERVER = 0xFFFFFFFFu;      // the cloud server
inline constexpr uint32_t FRAME_DEST_LIVE_STATE = 0xFFFFFFFEu;  // the camera live-state notice only

// ---- Command codes ----
inline constexpr uint8_t FRAME_CMD_NET_ERROR = 0x00;
inline constexpr uint8_t FRAME_CMD_HEART_BEAT = 0x01;
inline constexpr uint8_t FRAME_CMD_GET_ADDR_ID = 0x02;
inline constexpr uint8_t FRAME_CMD_GET_ADDR_INFO = 0x03;
inline constexpr uint8_t FRAME_CMD_GET_SERVER_INFO = 0x05;
inline constexpr uint8_t FRAME_CMD_ANALYTICS_REPORT = 0x0E;
inline constexpr uint8_t FRAME_CMD_USER_REGISTER = 0x10;
inline constexpr uint8_t FRAME_CMD_USER_LOGIN = 0x11;
inline constexpr uint8_t FRAME_CMD_USER_RELOGIN = 0x12;
inline constexpr uint8_t FRAME_CMD_USER_SET_MODE = 0x13;
inline constexpr uint8_t FRAME_CMD_USER_ADD = 0x14;
inline constexpr uint8_t FRAME_CMD_USER_REMOVE = 0x15;
inline constexpr uint8_t FRAME_CMD_USER_SET_PIN = 0x16;
inline constexpr uint8_t FRAME_CMD_USER_SET_INFO = 0x17;
inline constexpr uint8_t FRAME_CMD_USER_SET_ACTIVATED = 0x18;
inline constexpr uint8_t FRAME_CMD_USER_SET_PASSWORD = 0x19;
inline constexpr uint8_t FRAME_CMD_USER_GET_INFO = 0x1A;
inline constexpr uint8_t FRAME_CMD_USER_GET_LIST = 0x1B;
inline constexpr uint8_t FRAME_CMD_USER_FORGOT_PASSWORD = 0x1C;
inline constexpr uint8_t FRAME_CMD_USER_LOGOUT = 0x1D;
inline constexpr uint8_t FRAME_CMD_AUTH_KEY_SAVE = 0x1E;
inline constexpr uint8_t FRAME_CMD_CAMERA_ADD = 0x20;
inline constexpr uint8_t FRAME_CMD_CAMERA_DELETE = 0x21;
inline constexpr uint8_t FRAME_CMD_CAMERA_EDIT = 0x22;
inline constexpr uint8_t FRAME_CMD_CAMERA_GET = 0x23;
inline constexpr uint8_t FRAME_CMD_CAMERA_LIST = 0x24;
inline constexpr uint8_t FRAME_CMD_CAMERA_PLAY = 0x25;
inline constexpr uint8_t FRAME_CMD_CAMERA_STOP = 0x26;
inline constexpr uint8_t FRAME_CMD_CAMERA_LIVE_STATE = 0x27;
inline constexpr uint8_t FRAME_CMD_CAMERA_PTZ = 0x28;
inline constexpr uint8_t FRAME_CMD_SECURITY_STATUS_BROADCAST = 0x30;
inline constexpr uint8_t FRAME_CMD_SECURITY_GET_STATUS = 0x31;
inline constexpr uint8_t FRAME_CMD_SECURITY_DISARM = 0x32;
inline constexpr uint8_t FRAME_CMD_SECURITY_AWAY = 0x33;
inline constexpr uint8_t FRAME_CMD_SECURITY_STAY = 0x34;
inline constexpr uint8_t FRAME_CMD_EVENT_BROADCAST = 0x40;
inline constexpr uint8_t FRAME_CMD_EVENT_PRODUCE = 0x41;
inline constexpr uint8_t FRAME_CMD_EVENT_GET_LIST = 0x42;
inline constexpr uint8_t FRAME_CMD_PLAYER_CAMERA_CHANNEL = 0x43;
inline constexpr uint8_t FRAME_CMD_PLAYER_SOUND = 0x50;
inline constexpr uint8_t FRAME_CMD_PLAYER_VIDEO = 0x51;
inline constexpr uint8_t FRAME_CMD_PLAYER_CAMERA_CONTROLLER = 0x53;
inline constexpr uint8_t FRAME_CMD_PLAYER_CAMERA_DATA = 0x54;
inline constexpr uint8_t FRAME_CMD_STORAGE_PLAYBACK = 0x56;
inline constexpr uint8_t FRAME_CMD_STORAGE_CLIP_NOTICE = 0x57;
inline constexpr uint8_t FRAME_CMD_WEBRTC_SIGNAL = 0x58;
inline constexpr uint8_t FRAME_CMD_FACTORY_DEFAULT = 0x59;
inline constexpr uint8_t FRAME_CMD_CREATE_CAMERA_CHANNEL = 0x5A;
inline constexpr uint8_t FRAME_CMD_STORAGE_PLAYBACK_DATA = 0x5D;
inline constexpr uint8_t FRAME_CMD_SCHEDULE_LIST = 0x66;
inline constexpr uint8_t FRAME_CMD_HUB_INFO_UPDATE = 0x72;
inline constexpr uint8_t FRAME_CMD_HUB_INFO = 0x7E;
inline constexpr uint8_t FRAME_CMD_STORAGE_PLAN_LIST = 0x83;
inline constexpr uint8_t FRAME_CMD_PLAN_INFO = 0x87;
inline constexpr uint8_t FRAME_CMD_GOOGLE_DRIVE_TOKEN = 0x88;
inline constexpr uint8_t FRAME_CMD_ZWAVE_EVENT = 0x90;
inline constexpr uint8_t FRAME_CMD_ZWAVE_ADD_NODE = 0x91;
inline constexpr uint8_t FRAME_CMD_ZWAVE_REMOVE_NODE = 0x92;
inline constexpr uint8_t FRAME_CMD_ZWAVE_CANCEL_COMMAND = 0x93;
inline constexpr uint8_t FRAME_CMD_ZWAVE_RESET = 0x94;
inline constexpr uint8_t FRAME_CMD_ZWAVE_REFRESH_VALUE = 0x97;
inline constexpr uint8_t FRAME_CMD_ZWAVE_SET_VALUE = 0x98;
inline constexpr uint8_t FRAME_CMD_ZWAVE_HAS_NODE_FAILED = 0x9A;
inline constexpr uint8_t FRAME_CMD_ZWAVE_REMOVE_FAILED_NODE = 0x9B;
inline constexpr uint8_t FRAME_CMD_ZWAVE_NETWORK_UPDATE = 0x9C;
inline constexpr uint8_t FRAME_CMD_ZWAVE_SET_CONFIG_PARAM = 0x9D;
inline constexpr uint8_t FRAME_CMD_ZWAVE_GET_NODES = 0xA2;
inline constexpr uint8_t FRAME_CMD_B2_UPLOAD_URL = 0xB0;
inline constexpr uint8_t FRAME_CMD_STORAGE_KEYS = 0xB1;
inline constexpr uint8_t FRAME_CMD_PAYMENT_GET_BINDED_PLAN = 0xB3;

// One row of the debug-log name table.
struct FrameCommandName {
    uint8_t code;
    std::string_view name;
};

// The codes getCMDName names, in code order. Other protocol codes (0x05, 0x58, ...) are
// deliberately absent: the log lines of the peers show them the same way.
std::span<const FrameCommandName> frameCommandNames();

// The name of a command code for debug-log lines, or "FRAME_CMD_UNKNOW(0x%02x)" for a code
// outside the name table. Pure; any thread.
std::string getCMDName(int code);

// "FRAME_CMD_REQ" for 0, "FRAME_CMD_RES" for 1, else "FRAME_CMD_UNKNOW(0x%02x)". Pure.
std::string getCMDType(int type);

// getCMDName and getCMDType of a byte, without a copy: the texts live as long as the
// process. Any thread.
const std::string& frameCommandLabel(uint8_t code);
const std::string& frameTypeLabel(uint8_t type);
