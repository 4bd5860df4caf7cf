// The libcurl calls of the HTTP client (core/http.cpp, core/url_check.cpp), bound at the first
// call instead of at program start. A program linking this object in starts without libcurl
// and its dependency tree (TLS, HTTP/2, IDN, SSH, LDAP, Kerberos: about thirty libraries), so
// it can draw before it reaches the network. A call the HTTP client adds must be added here,
// or the program binds libcurl at start again.
#include <cstdarg>
#include <mutex>

#include <curl/curl.h>
#include <dlfcn.h>

namespace {

struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_strerror) url_strerror = nullptr;
    bool loaded = false;
};

template<typename F> bool bind(void* lib, F& fn, const char* name)
{
    fn = reinterpret_cast<F>(::dlsym(lib, name));
    return fn != nullptr;
}

// Loaded once and never unloaded; when the library or one of its calls is missing, every
// call fails as libcurl itself fails when it cannot start.
const Curl& curl()
{
    static Curl c;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
        if (!lib)
            return;
        c.loaded = bind(lib, c.global_init, "curl_global_init") && bind(lib, c.easy_init, "curl_easy_init")
            && bind(lib, c.easy_setopt, "curl_easy_setopt") && bind(lib, c.easy_perform, "curl_easy_perform")
            && bind(lib, c.easy_getinfo, "curl_easy_getinfo") && bind(lib, c.easy_reset, "curl_easy_reset")
            && bind(lib, c.easy_cleanup, "curl_easy_cleanup") && bind(lib, c.easy_strerror, "curl_easy_strerror")
            && bind(lib, c.slist_append, "curl_slist_append") && bind(lib, c.slist_free_all, "curl_slist_free_all")
            && bind(lib, c.url, "curl_url") && bind(lib, c.url_set, "curl_url_set")
            && bind(lib, c.url_cleanup, "curl_url_cleanup") && bind(lib, c.url_strerror, "curl_url_strerror");
    });
    return c;
}

constexpr const char* NOT_LOADED = "libcurl could not be loaded";

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void)
{
    return curl().loaded ? curl().easy_init() : nullptr;
}

// The one argument's type follows from the option's number range, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    if (!curl().loaded)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        rc = curl().easy_setopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT || option >= CURLOPTTYPE_BLOB)
        rc = curl().easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        rc = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
    else
        rc = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* handle)
{
    return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every kind of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    if (!curl().loaded)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    auto rc = curl().easy_getinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

void curl_easy_reset(CURL* handle)
{
    if (curl().loaded)
        curl().easy_reset(handle);
}

void curl_easy_cleanup(CURL* handle)
{
    if (curl().loaded)
        curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code)
{
    return curl().loaded ? curl().easy_strerror(code) : NOT_LOADED;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (curl().loaded)
        curl().slist_free_all(list);
}

CURLU* curl_url(void)
{
    return curl().loaded ? curl().url() : nullptr;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags)
{
    return curl().loaded ? curl().url_set(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* handle)
{
    if (curl().loaded)
        curl().url_cleanup(handle);
}

const char* curl_url_strerror(CURLUcode code)
{
    return curl().loaded ? curl().url_strerror(code) : NOT_LOADED;
}

} // extern "C"
