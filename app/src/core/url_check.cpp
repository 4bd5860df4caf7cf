// The HTTP library's own URL check, apart from the parser so that programs which only split
// addresses need no HTTP library.
#include "core/url.h"

#include <curl/curl.h>

namespace qv::url {

Result<void> check_absolute(const std::string& text)
{
    CURLU* handle = curl_url();
    if (!handle)
        return fail("out of memory");
    auto rc = curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    curl_url_cleanup(handle);
    if (rc != CURLUE_OK)
        return fail(curl_url_strerror(rc));
    return {};
}

} // namespace qv::url
