/*
 * Creates the image file in a private folder, appends to it, cuts it to length and unlinks it on
 * destruction. The folder is opened once and its owner and mode are checked on that descriptor;
 * the file is then created and later removed through the same descriptor. What was checked is
 * therefore the folder in use, even if its path is renamed or replaced meanwhile.
 */
#include "core/firmware/camera/FirmwareImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace fwcmd {

namespace {

void refuse(const std::string& path, const char* why) {
    std::cerr << "firmware update: " << path << ": " << why << std::endl;
}

}  // namespace

std::unique_ptr<FirmwareImageFile> FirmwareImageFile::create(const std::string& folder, const std::string& name) {
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        refuse(folder + "/" + name, "bad image file setting");
        return nullptr;
    }
    // An existing entry passes here, since its kind and owner are checked below on the opened
    // descriptor.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(folder, std::strerror(errno));
        return nullptr;
    }
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        refuse(folder, "not a folder of its own (a link?)");
        return nullptr;
    }
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        refuse(folder, "not a folder of this user");
        return nullptr;
    }
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset to 0700 just as 0755
    // is.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) {
        refuse(folder, "cannot be made private");
        return nullptr;
    }
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::openat(dir.get(), name.c_str(), kFlags, 0600));
    if (!file && errno == EEXIST) {
        // Removing unlinks the entry itself (a link is not followed); the folder is private,
        // so nobody else can plant one again in between.
        ::unlinkat(dir.get(), name.c_str(), 0);
        // Tried once more only. If the entry is a directory, the plain unlink fails, this open
        // meets it again and create returns null.
        file.reset(::openat(dir.get(), name.c_str(), kFlags, 0600));
    }
    if (!file) {
        refuse(folder + "/" + name, std::strerror(errno));
        return nullptr;
    }
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += name;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<FirmwareImageFile>(new FirmwareImageFile(std::move(dir), std::move(file), name, path));
}

FirmwareImageFile::FirmwareImageFile(UniqueFd folder, UniqueFd file, std::string name, std::string path)
    : m_folder(std::move(folder)), m_file(std::move(file)), m_name(std::move(name)), m_path(std::move(path)) {}

FirmwareImageFile::~FirmwareImageFile() {
    // Members are destroyed after this body, so m_folder is still open for the unlink.
    m_file.reset();
    ::unlinkat(m_folder.get(), m_name.c_str(), 0);
}

bool FirmwareImageFile::write(const char* bytes, size_t count) {
    // The system may take fewer bytes than asked: if 4096 of 10000 go, the loop goes on at offset
    // 4096 with 5904 left. A count of 0 succeeds without a system call.
    while (count > 0) {
        const ssize_t wrote = ::write(m_file.get(), bytes, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
    return true;
}

// The write offset does not move with the cut, so a later write would leave a gap of zeros; call
// this after the last write.
bool FirmwareImageFile::keepFirst(int64_t bytes) {
    // No sync: the flash tools read the file through the same page cache, and after a crash
    // the image is of no use anyway.
    return bytes >= 0 && ::ftruncate(m_file.get(), static_cast<off_t>(bytes)) == 0;
}

}  // namespace fwcmd
