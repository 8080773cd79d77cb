/*
 * Passes the recording store's three Google Drive calls to the static helpers of Tools_UploadFiles
 * and returns their answers unchanged. Nothing is kept between calls, so the caller holds the
 * access token and hands it to the folder and upload calls.
 */
#include "core/hub/CoreGoogleDrivePort.h"

#include "core/upload/Tools_UploadFiles.h"

std::string CoreGoogleDrivePort::retrieveToken(const std::string& refreshToken) {
    return Tools_UploadFiles::retrieveToken(refreshToken, Tools_UploadFiles::googleClientId(),
                                            Tools_UploadFiles::googleClientSecret());
}

std::string CoreGoogleDrivePort::createFolder(const std::string& accessToken, const std::string& name) {
    return Tools_UploadFiles::createFolder(accessToken, name);
}

std::string CoreGoogleDrivePort::multipartUpload(const std::string& accessToken, const std::string& filePath,
                                                 const std::string& folderId) {
    return Tools_UploadFiles::multipartUpload(accessToken, filePath, folderId);
}
