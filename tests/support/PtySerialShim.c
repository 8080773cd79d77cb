// Lets libserialport open a pseudo-terminal as a serial port, for tests: a pseudo-terminal has
// no modem-control lines (those ioctls fail with ENOTTY) and no entry under /sys/class/tty.
// Linked into a test program (or preloaded into the hub), these definitions come before the C
// library's for every caller.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

static const char kPtsClass[] = "/sys/class/tty/pts/";

static int isPts(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    unsigned int m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

static int isPtsClass(const char* path) { return path && strncmp(path, kPtsClass, sizeof kPtsClass - 1) == 0; }

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    static int (*real)(int, unsigned long, ...);
    if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    int result = real(fd, request, arg);
    if (result < 0 && errno == ENOTTY && isPts(fd) &&
        (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC)) {
        if (request == TIOCMGET && arg) *(int*)arg = 0;
        return 0;
    }
    return result;
}

int __lxstat(int version, const char* path, struct stat* st) {
    static int (*real)(int, const char*, struct stat*);
    if (!real) real = (int (*)(int, const char*, struct stat*))dlsym(RTLD_NEXT, "__lxstat");
    if (isPtsClass(path)) {
        memset(st, 0, sizeof *st);
        st->st_mode = S_IFLNK | 0777;
        return 0;
    }
    return real(version, path, st);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    static ssize_t (*real)(const char*, char*, size_t);
    if (!real) real = (ssize_t (*)(const char*, char*, size_t))dlsym(RTLD_NEXT, "readlink");
    if (isPtsClass(path)) {
        static const char kTarget[] = "../../devices/virtual/tty/pts";
        size_t n = sizeof kTarget - 1 < size ? sizeof kTarget - 1 : size;
        memcpy(buffer, kTarget, n);
        return (ssize_t)n;
    }
    return real(path, buffer, size);
}
