// What the remote reader takes from servers, on any bytes: an answer's head line by line and whole, its
// Content-Range and Retry-After, a redirect's Location, and netrc text. Each result is checked for what
// it promises.
#include "filedriver/remote/Credentials.h"
#include "filedriver/remote/HttpAnswer.h"
#include "filedriver/remote/Url.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace filedriver::remote;

void check(bool promise)
{
    if (!promise)
        std::abort();
}

void checkRange(std::string_view value)
{
    const auto range = parseContentRange(value);
    if (!range)
        return;
    check(range->first <= range->last);
    check(!range->total || !range->satisfied || range->last < *range->total);
    check(range->satisfied || range->total);
}

// What is shown and what keys the cache are the origin and the path: no query, no credentials; what
// is sent holds no blank or line break.
void checkShownForms(const Url& url)
{
    const std::string origin = std::string(url.secure ? "https://" : "http://") + url.host;
    const std::string shown = url.displayText();
    check(shown.compare(0, origin.size(), origin) == 0 && url.host.find('@') == std::string::npos);
    check(shown.size() >= url.path.size() && shown.compare(shown.size() - url.path.size(), url.path.size(), url.path) == 0);
    check(shown.find('?') == std::string::npos);
    check(url.requestTarget().find_first_of(" \r\n") == std::string::npos);
    const auto again = parseUrl(url.cacheKey());
    check(!again || (again->host == url.host && again->port == url.port));
}

void checkRedirect(std::string_view location)
{
    static const Url base = *parseUrl("https://user:secret@origin.example:8443/dir/file.mca?sig=k");
    const auto target = resolveRedirect(base, location);
    if (!target)
        return;
    check(!target->host.empty() && target->path.front() == '/');
    // Credentials reach another origin only where the location itself names them.
    if (target->hasCredentials && !target->sameOrigin(base))
        check(location.find('@') != std::string_view::npos);
    checkShownForms(*target);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    AnswerHead head;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        takeHeadLine(rest.substr(0, end), head);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (const auto whole = parseAnswerHead(bytes)) {
        check(whole->status >= 0 && whole->status <= 999);
        checkRange(whole->contentRange);
        parseRetryAfter(whole->retryAfter, 1700000000);
        checkRedirect(whole->location);
    }
    checkRange(bytes);
    if (const auto seconds = parseRetryAfter(bytes, 1700000000))
        check(*seconds < (std::uint64_t(1) << 63));
    parseStatusLine(bytes);
    checkRedirect(bytes);
    netrcLogin(bytes, "origin.example");
    if (const auto url = parseUrl(bytes))
        checkShownForms(*url);
    return 0;
}
