#pragma once

#include <cstdint>
#include <string>

// The record of one camera, as the cloud service describes it. A plain value:
// copies are whole and independent.
struct strTag_Camera_Info {
    uint32_t iCameraId = 0;
    int32_t iCameraHandlerId = 0;
    int32_t iType = 0;
    std::string strName;
    std::string strUserName;
    std::string strPassword;
    std::string strMacAddress;
    std::string strIpAddress;
    int32_t iHttpPort = 0;
    int32_t iRtspPort = 0;
    std::string strParameters;
    std::string strDateCreated;
    std::string strDateUpdated;
    int32_t iAddrId = 0;
    int32_t iHubId = 0;
    bool bIsLive = false;
    bool bIsMotionDetect = false;
    bool bIsSoundDetect = false;
    bool bIsRtsp = false;
    bool bIsHls = false;

    friend bool operator==(const strTag_Camera_Info&, const strTag_Camera_Info&) = default;
};
