#include "net/webrtc/SanitizerDefaults.h"

#include <cstdlib>
#include <cstring>

// GLib and GStreamer are not built for the sanitizers. The runtimes take these texts as
// suppression files; each entry is kept as narrow as what GLib does needs.
extern "C" {

#if defined(__SANITIZE_ADDRESS__)
// GLib's library constructor allocates its quark table once, for the life of the process.
// With full malloc stacks (fast_unwind_on_malloc=0) only allocations made while a shared
// library initialises are suppressed. With the default fast unwinding a stack ends inside
// GLib, which is built without frame pointers, so that allocation cannot be told from other
// GLib allocations and GLib's are suppressed; the peer tests run with full stacks.
const char* __lsan_default_suppressions() {
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options && std::strstr(options, "fast_unwind_on_malloc=0")) return "leak:_dl_init\n";
    return "leak:libglib-2.0.so.0\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// GLib locks with futexes of its own, which the thread sanitizer cannot see, so what GLib,
// GStreamer, its plugins and what they call (libnice, its UPnP and TLS libraries, DTLS in OpenSSL) do under those locks looks unordered (and their recursive stream
// locks look unlocked by the wrong thread). Only accesses and lock calls made inside these
// uninstrumented libraries are ignored; our code's own accesses are still checked.
// GLib also keeps worker threads of its own pools that it never joins; one that has just
// finished when the process ends is reported as a leaked thread.
const char* __tsan_default_suppressions() {
    return "thread:libglib-2.0.so.0\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgstreamer-1.0.so.0\n"
           "called_from_lib:libgstbase-1.0.so.0\n"
           "called_from_lib:libgstapp-1.0.so.0\n"
           "called_from_lib:libgstrtp-1.0.so.0\n"
           "called_from_lib:libgstsdp-1.0.so.0\n"
           "called_from_lib:libgstwebrtc-1.0.so.0\n"
           "called_from_lib:libgstwebrtcnice-1.0.so.0\n"
           "called_from_lib:libgstsctp-1.0.so.0\n"
           "called_from_lib:libgstvideo-1.0.so.0\n"
           "called_from_lib:libnice.so.10\n"
           "called_from_lib:libgupnp-igd-1.0.so.4\n"
           "called_from_lib:libgupnp-1.6.so.0\n"
           "called_from_lib:libgssdp-1.6.so.0\n"
           "called_from_lib:libsoup-3.0.so.0\n"
           "called_from_lib:libsrtp2.so.1\n"
           "called_from_lib:libssl.so.3\n"
           "called_from_lib:libcrypto.so.3\n"
           "called_from_lib:libgnutls.so.30\n"
           "called_from_lib:libnettle.so.8\n"
           "called_from_lib:libhogweed.so.6\n"
           "called_from_lib:libp11-kit.so.0\n"
           "called_from_lib:libgstcoreelements.so\n"
           "called_from_lib:libgstapp.so\n"
           "called_from_lib:libgstwebrtc.so\n"
           "called_from_lib:libgstnice.so\n"
           "called_from_lib:libgstdtls.so\n"
           "called_from_lib:libgstsrtp.so\n"
           "called_from_lib:libgstsctp.so\n"
           "called_from_lib:libgstrtp.so\n"
           "called_from_lib:libgstrtpmanager.so\n"
           "called_from_lib:libgstvideoparsersbad.so\n"
           "called_from_lib:libgstdebug.so\n";
}
#endif

}  // extern "C"

namespace net {
void keepSanitizerDefaults() {}
}  // namespace net
