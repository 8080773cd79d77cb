#include "core/upload/LocalStorageB2Cache.h"

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/upload/S3Upload.h"

namespace {

constexpr int32_t kPlainFrame = 253;
constexpr uint32_t kToServer = 0xFFFFFFFF;

}  // namespace

LocalStorageB2Cache::~LocalStorageB2Cache() { stop(); }

bool LocalStorageB2Cache::init(uint32_t cameraId) {
    AccountData* account = AccountData::getInstance();
    const bool inSchedule =
        account->getStorageSpaceDataByCameraId(cameraId).iBillingId != -1 && account->checkIsHaveSchedule(cameraId);
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.cameraId = cameraId;
    m_state.inSchedule = inSchedule;
    return true;
}

void LocalStorageB2Cache::start(const t_VideoHeader& header, const std::string& extradata) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.header = videoHeaderBytes(header);
    m_state.extradata = extradata;
    if (!m_state.running) {
        m_state.running = true;
        m_state.bitrateRatio = 100;
        m_state.uploadStatus = 0;
        m_state.clipBytes = 0;
        m_state.keyFrames = 0;
    }
    m_state.paused = false;
}

bool LocalStorageB2Cache::appendCacheFile(uint32_t /*cameraId*/, bool isKey, uint32_t /*time*/,
                                          const std::string& cipher, uint8_t& /*motionStatus*/) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_state.running || m_state.paused) return true;
    // A clip starts at a key-frame unit; runs before the first one belong to no clip.
    if (isKey) m_state.keyFrames++;
    if (m_state.keyFrames > 0) m_state.clipBytes += cipher.size();
    return true;
}

void LocalStorageB2Cache::pause() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.paused = true;
    m_state.clipBytes = 0;
    m_state.keyFrames = 0;
}

void LocalStorageB2Cache::stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.running = false;
    m_state.clipBytes = 0;
    m_state.keyFrames = 0;
    m_state.uploadStatus = 0;
}

void LocalStorageB2Cache::updateUrl(uint32_t cameraId, const std::string& uploadUrl,
                                    const std::string& authorizationToken) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (cameraId != m_state.cameraId) return;
    m_state.uploadUrl = uploadUrl;
    m_state.authorizationToken = authorizationToken;
    m_state.waitingForUrl = false;
}

void LocalStorageB2Cache::resetCurBitrateRatio() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state.bitrateRatio = 100;
}

LocalStorageB2Cache::State LocalStorageB2Cache::state() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

bool LocalStorageB2Cache::IsRuning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state.running;
}

std::string LocalStorageB2Cache::S3FileUpload(const std::string& secretKey, const std::string& fileName,
                                              const char* body, uint64_t length, const std::string& host,
                                              std::string region, const std::string& strHostResolve,
                                              std::string accessKeyId) {
    S3Upload::Put put;
    put.secretKey = secretKey;
    put.fileName = fileName;
    put.body = body;
    put.length = length;
    put.host = host;
    put.region = std::move(region);
    put.accessKeyId = std::move(accessKeyId);
    S3Upload::Transfer transfer;
    transfer.resolve = strHostResolve;
    transfer.running = [this] { return IsRuning(); };
    const uint32_t cameraId = state().cameraId;
    transfer.reportFailure = [cameraId](int code, const std::string& why) {
        AccountData::cloudLink()->sendFrame(FRAME_CMD_NET_ERROR, FRAME_CMD_REQ,
                                            "S3 file Upload上传失败 error code :" + std::to_string(code) +
                                                "strerror:" + why + " cameraId:" + std::to_string(cameraId),
                                            kPlainFrame, kToServer, true);
    };
    return S3Upload::put(put, transfer);
}
