#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

// RAII for libcurl's easy interface, shared by the core's blocking HTTP requests.

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistFree>;

// A new easy handle (libcurl's global set-up runs once, first); null when libcurl
// cannot make one. Safe from any thread.
CurlEasy makeCurlEasy();

// A libcurl write or header callback that appends each block to the std::string
// passed as its data and takes it all.
size_t appendToCurlText(char* data, size_t size, size_t count, void* text);

// An answer kept up to `limit` bytes. A longer one stops the transfer (libcurl then gives
// CURLE_WRITE_ERROR), so a hostile peer cannot send more than the caller means to hold.
struct CurlTextUpTo {
    std::string* text = nullptr;
    size_t limit = 0;
    bool exceeded = false;
};

// The write or header callback for a CurlTextUpTo passed as its data.
size_t appendToCurlTextUpTo(char* data, size_t size, size_t count, void* upTo);
