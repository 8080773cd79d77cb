#pragma once

#include <string>

// The Google Drive calls of the store's upload queue, which sit in the cloud storage upload
// library: the start root installs the hub's own (LocalStorage::setGoogleDrivePort). Each
// call is one blocking request made on the store's upload thread, with none of the store's
// locks held. Results as Tools_UploadFiles gives them: the id or token, "401" (and "404"
// for uploads) for the refusals the queue acts on, "" for any other failure.
class GoogleDrivePort {
public:
    virtual ~GoogleDrivePort() = default;
    // A new access token for `refreshToken`, with the hub's own OAuth client settings.
    virtual std::string retrieveToken(const std::string& refreshToken) = 0;
    // The id of a new folder named `name`.
    virtual std::string createFolder(const std::string& accessToken, const std::string& name) = 0;
    // The Drive id of the file at `filePath`, uploaded into the folder `folderId`.
    virtual std::string multipartUpload(const std::string& accessToken, const std::string& filePath,
                                        const std::string& folderId) = 0;
};
