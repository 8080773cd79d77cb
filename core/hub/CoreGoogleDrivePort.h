#pragma once

#include <string>

#include "core/storage/GoogleDrivePort.h"

// The store's Drive calls through Tools_UploadFiles, with the OAuth client identifier and
// secret from the deployment settings. Stateless; any thread.
class CoreGoogleDrivePort : public GoogleDrivePort {
public:
    std::string retrieveToken(const std::string& refreshToken) override;
    std::string createFolder(const std::string& accessToken, const std::string& name) override;
    std::string multipartUpload(const std::string& accessToken, const std::string& filePath,
                                const std::string& folderId) override;
};
