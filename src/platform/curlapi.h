// libcurl, loaded when the program first goes on the Internet. Only the
// update check needs it, and linking it would make every start of the program
// (a scan from the console, say) load and relocate two dozen libraries.
#pragma once
#include <curl/curl.h>

namespace platform {

#define SALVIK_CURL_FUNCTIONS(X)                                                                       \
    X(global_init) X(free) X(url) X(url_set) X(url_get) X(url_cleanup) X(easy_init) X(easy_setopt)    \
    X(easy_getinfo) X(easy_pause) X(easy_cleanup) X(multi_init) X(multi_add_handle)                   \
    X(multi_remove_handle) X(multi_perform) X(multi_poll) X(multi_info_read) X(multi_cleanup)         \
    X(slist_append) X(slist_free_all)

struct CurlApi {
#define SALVIK_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    SALVIK_CURL_FUNCTIONS(SALVIK_CURL_MEMBER)
#undef SALVIK_CURL_MEMBER
};

// The library's functions, loaded and initialised once; nullptr when the
// library is not installed or lacks a function.
const CurlApi* LoadCurl();

}  // namespace platform
