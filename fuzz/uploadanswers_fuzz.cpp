// What the upload code reads from storage and web API answers: the look-up's address and
// the S3 ETag. Neither may read past the answer, and each keeps its promised shape. Also a
// spooled clip's file as the disk may hold it: what decodes encodes and decodes again alike.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/upload/ClipNotices.h"
#include "core/upload/ClipSpool.h"
#include "core/upload/S3Upload.h"
#include "core/upload/Tools_UploadFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    const std::string address = Tools_UploadFiles::dnsAnswerAddress(answer);
    unsigned char bytes[16];
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), bytes) != 1 &&
        inet_pton(AF_INET6, address.c_str(), bytes) != 1)
        std::abort();
    const std::string etag = S3Upload::etagFromResponse(answer);
    if (!etag.empty() && (etag.size() != 32 || answer.find(etag) == std::string::npos)) std::abort();
    ClipSpool::Clip clip;
    if (ClipSpool::decode(answer, clip)) {
        ClipSpool::Clip again;
        if (clip.bytes.size() >= answer.size() || !ClipSpool::decode(ClipSpool::encode(clip), again) ||
            again.bytes != clip.bytes || again.fileName != clip.fileName || again.eventTime != clip.eventTime)
            std::abort();
    }
    std::string notice, again;
    // A kept notice file: its notice reads back the same.
    if (ClipNotices::decode(answer, notice) &&
        (!ClipNotices::decode(ClipNotices::encode(notice), again) || again != notice))
        std::abort();
    return 0;
}
