#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/foundation/LinuxLock.h"

// The core's file, folder-listing and shell-command helpers. Every function may be
// called from any thread and reports failure only through its result; two threads
// working on the same file are not coordinated here.
namespace Pel {

// One regular file of a folder listing.
struct FolderFileItem {
    std::string strFullPath;  // the listing's strPath + strFileName
    std::string strFileName;
    struct stat statInfo;     // size and modification time are what users read
};

// One folder's regular files (never those of its sub-folders).
struct FolderListing {
    std::string strPath;  // as listed, always ending with '/'
    bool bExist = false;  // whether the path existed when listed
    int64_t lTotalSize = 0;
    std::vector<FolderFileItem> listFiles;
};

// Creates one folder with mode 0700 when nothing exists at `path`; parents are not
// created and the outcome is not reported.
void makeDir(std::string path);
// True when a file or folder exists at `path`.
bool checkIsFileExsit(std::string path);
// The rename call's result: 0 on success, -1 on failure.
int renameFile(std::string oldPath, std::string newPath);
// True when the file (or empty folder) was removed.
bool removeFile(std::string path);

// Writes `content` as the whole file at `path` (created or emptied; `readWrite` opens
// it for reading too). False when either is empty, or when the file cannot be opened,
// written or closed in full.
bool writeStringToFile(std::string content, std::string path, bool readWrite);
// Replaces the whole content of an existing file with `content` (`offset` has no
// effect). False when the file is missing, an argument is empty or the write fails.
bool replaceFileString(std::string content, std::string path, int64_t offset);

// Reads `length` bytes (0: up to the end) from `offset`, cut at the end of the file.
// Returns a buffer from malloc that the caller frees with free(), and stores the
// count read in *readCount; stores the file size in *fileSize when given. Null when
// the path is empty, the file cannot be opened, the offset is negative, or nothing
// lies between the offset and the end.
char* readStringFromFile(std::string path, int64_t offset, int64_t length, int64_t* fileSize, int64_t* readCount);

// Longest first word that openFileByName gives; a longer one gives an empty text.
constexpr size_t kMaxFileWord = 63;
// The first white-space-separated word of the file, or empty (missing file, no
// word, or a word longer than kMaxFileWord).
std::string openFileByName(std::string path);
// Writes `content` as the whole file at `path`; true whether or not that worked.
bool writeFileByName(std::string path, std::string content);
// The first word of the file "N/A" in the working folder, or empty.
std::string checkNetworkStatus();

// Lists the regular files of the folder `path` (not empty). Sort mode 1 orders them by
// modification time in whole seconds, 2 by size, any other mode keeps the folder's
// order; files with equal keys keep the folder's order. Files that cannot be
// examined are left out. An empty path lists nothing (bExist false).
FolderListing listDir(std::string path, int sortMode, bool ascending);

// listDir's choice of entries: true, with `out` filled, when the entry `name` of the
// open folder `dirFd`, of the reported type `type` (a dirent d_type), is a regular
// file. An unreported type (DT_UNKNOWN) is asked of the file system without
// following links.
bool statRegularEntry(int dirFd, const char* name, unsigned char type, struct stat& out);

// Runs `command` through the shell and gives its whole standard output unchanged
// (standard error is not captured); empty when it cannot be started. Blocks until
// the command ends. The command line is run as written: callers must not build it
// from outside input.
std::string getValueBySystemCommand(std::string command);
// Runs `command` through the shell and gives the wait status (-1 when no shell could
// be started); the exact text "reboot" runs nothing and gives 0. Blocks until the
// command ends. As above, never build the line from outside input.
int runSystemCommand(std::string command);

// Runs a program found on PATH with `argv` (argv[0] the program) and no shell, and
// gives its standard output; standard error is dropped. Empty when it cannot be
// started. Blocks until the program ends. Arguments reach the program unchanged.
std::string runProgram(const std::vector<std::string>& argv);
using ProgramRunner = std::function<std::string(const std::vector<std::string>& argv)>;
// Makes the helpers below run programs through `runner` instead (tests record argv
// and answer); an empty runner restores runProgram. Not to be changed while other
// threads run programs.
void setProgramRunner(ProgramRunner runner);

// Probes the camera firmware's Wi-Fi link ("ra0"): 0 when the gateway answers a ping
// or a one-hop trace, or the cloud web host (REGISTER_SERVERR_DOMAIN) answers HTTP on
// port 80; -1 when none does; -2 when there is no usable gateway. Takes several
// seconds; runs no shell and passes only checked addresses and host names on.
int checkWifiGateway();
// Probes the gateway of the "wlan0" routing table: 1 when a ping reaches it, -1 when it
// does not (or the table names something other than a plain IPv4 address), 0 when the
// table has no default route. Runs "ip" and "ping" without a shell; takes seconds.
int checkWlanGateway();
// checkWifiGateway's web probe: the first line (the status line) of the answer of
// `host` to "GET /velqon-ping" on `port`, within 3 s; empty when none came or when
// `host` is not a plain host name or address.
std::string probeWebHost(std::string host, int port);
// True for an IPv4 or IPv6 address literal (no brackets, no zone).
bool isIpAddress(const std::string& text);
// True for a DNS name of letters, digits and hyphens in dot-separated labels, or an address:
// nothing that could turn into a program option, a path or a second host.
bool isHostName(const std::string& host);
// Always false: the hub has no memory card of its own.
bool checkIsHaveSDCard();

// The storage-unmounted flag, guarded by m_lockUmountFlag.
extern int32_t umount_flag;
extern LinuxLock m_lockUmountFlag;
void SD_umount_flag(int value);
int getumount_flag();

}  // namespace Pel
