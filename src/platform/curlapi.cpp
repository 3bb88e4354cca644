/*
 * Finds libcurl at run time and fills a table of its functions, which callers use in place of
 * linked symbols.
 */
#include "platform/curlapi.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {

const CurlApi* LoadCurl() {
    // Initialised once even when threads race; a failure is kept too, so later calls return
    // nullptr without retrying.
    static const CurlApi* loaded = [] () -> const CurlApi* {
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) library = ::dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static CurlApi api;
        bool complete = true;
// For `easy_init` this looks up "curl_easy_init"; one missing symbol leaves `complete` false for
// good.
#define SALVIK_CURL_RESOLVE(name)                                                         \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(library, "curl_" #name)); \
    complete = complete && api.name != nullptr;
        SALVIK_CURL_FUNCTIONS(SALVIK_CURL_RESOLVE)
#undef SALVIK_CURL_RESOLVE
        // The library stays loaded for the life of the program.
        if (!complete || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &api;
    }();
    return loaded;
}

}  // namespace platform
