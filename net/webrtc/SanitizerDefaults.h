#pragma once

// Suppressions the sanitizer runtimes read at start (see SanitizerDefaults.cpp). Defined
// only in sanitizer builds; Peer.cpp names this file so that every program with peers has them.
namespace net {
void keepSanitizerDefaults();
}
