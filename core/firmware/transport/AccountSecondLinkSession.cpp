/*
 * Answers a second-link connection's questions about the account by asking the process-wide
 * AccountData at each call, so it keeps no copy and a later change there shows at the next call.
 * Talk-back status and audio bytes go straight to the two hooks on the calling thread, and error
 * reports go to the ErrorReportQueue this object owns.
 */
#include "core/firmware/transport/AccountSecondLinkSession.h"

#include "core/account/AccountData.h"

AccountSecondLinkSession::AccountSecondLinkSession(StatusHook status, AudioHook audio, ErrorReportQueue::Sender send)
    : m_status(std::move(status)), m_audio(std::move(audio)), m_reports(std::move(send)) {}

std::string AccountSecondLinkSession::token() { return AccountData::getInstance()->getToken(); }
std::string AccountSecondLinkSession::socketId() { return AccountData::getInstance()->getSocketId(); }
int64_t AccountSecondLinkSession::userId() { return AccountData::getInstance()->getUserId(); }
std::string AccountSecondLinkSession::aesKey() { return AccountData::getInstance()->getAESKey(); }
std::string AccountSecondLinkSession::serverRsaKey() { return AccountData::getInstance()->getServerRSAKey(); }
uint32_t AccountSecondLinkSession::addrId() { return AccountData::getInstance()->getAddrId(); }
bool AccountSecondLinkSession::isAlarm() { return AccountData::getInstance()->getIsAlarm(); }
std::string AccountSecondLinkSession::serialNumber() { return AccountData::getInstance()->getSerialNumber(); }
uint32_t AccountSecondLinkSession::cameraId() { return AccountData::getInstance()->getCameraInfo().iCameraId; }

void AccountSecondLinkSession::setAudioStatus(int status) {
    // Calling an empty std::function throws std::bad_function_call, so a missing hook is skipped
    // here and in pushAudio.
    if (m_status) m_status(status);
}

void AccountSecondLinkSession::pushAudio(std::string_view bytes) {
    if (m_audio) m_audio(bytes);
}

void AccountSecondLinkSession::reportError(const std::string& reportJson) { m_reports.post(reportJson); }
