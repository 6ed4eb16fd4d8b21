#include "filedriver/remote/Url.h"

#include <gtest/gtest.h>

namespace {

using namespace filedriver::remote;

struct ParseCase {
    const char* text;
    bool valid;
    const char* display;     // displayText()
    const char* target;      // requestTarget()
    const char* user;
    const char* password;
};

TEST(Url, ParsesWhatUsersWriteAndRefusesTheRest)
{
    const ParseCase cases[] = {
        {"http://maps.example.com/eu/europe.mca", true, "http://maps.example.com/eu/europe.mca", "/eu/europe.mca", "", ""},
        {"HTTPS://Maps.Example.COM:443/a", true, "https://maps.example.com/a", "/a", "", ""},
        {"https://host:8443/a?X-Sig=abc&t=1#frag", true, "https://host:8443/a", "/a?X-Sig=abc&t=1", "", ""},
        {"http://host", true, "http://host/", "/", "", ""},
        {"http://host?q=1", true, "http://host/", "/?q=1", "", ""},
        {"http://us%40r:p%3Ass@host/x", true, "http://host/x", "/x", "us@r", "p:ss"},
        {"http://user@host/x", true, "http://host/x", "/x", "user", ""},
        {"http://a:b@c@host/x", true, "http://host/x", "/x", "a", "b@c"},
        {"http://[::1]:8080/x", true, "http://[::1]:8080/x", "/x", "", ""},
        {"http://[::1]/x", true, "http://[::1]/x", "/x", "", ""},
        {"http://host/a b/\xc3\xa9", true, "http://host/a b/\xc3\xa9", "/a%20b/%C3%A9", "", ""},
        {"http://host/a?b c", true, "http://host/a", "/a?b%20c", "", ""},
        {"ftp://host/x", false, "", "", "", ""},
        {"http:/host/x", false, "", "", "", ""},
        {"http:///x", false, "", "", "", ""},
        {"http://host:0/x", false, "", "", "", ""},
        {"http://host:65536/x", false, "", "", "", ""},
        {"http://host:/x", false, "", "", "", ""},
        {"http://host:8x/x", false, "", "", "", ""},
        {"http://ho st/x", false, "", "", "", ""},
        {"http://u%zz@host/x", false, "", "", "", ""},
        {"http://[::1/x", false, "", "", "", ""},
        {"", false, "", "", "", ""},
    };
    for (const ParseCase& c : cases) {
        const auto url = parseUrl(c.text);
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        if (!url)
            continue;
        EXPECT_EQ(url->displayText(), c.display) << c.text;
        EXPECT_EQ(url->requestTarget(), c.target) << c.text;
        EXPECT_EQ(url->user, c.user) << c.text;
        EXPECT_EQ(url->password, c.password) << c.text;
    }
}

TEST(Url, CacheKeyIsTheSameFileUnderEverySpellingAndWithoutSecrets)
{
    const auto a = parseUrl("https://u:p@HOST/x.mca?sig=1");
    const auto b = parseUrl("https://host:443/x.mca?sig=2");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->cacheKey(), b->cacheKey());
    EXPECT_EQ(a->cacheKey(), "https://host:443/x.mca");
    EXPECT_EQ(a->requestUrl(), "https://host:443/x.mca?sig=1");
    EXPECT_TRUE(isRemoteText("HtTp://x"));
    EXPECT_FALSE(isRemoteText("/srv/http://x"));
}

TEST(Url, RedirectsResolveAndKeepCredentialsOnlyAtHome)
{
    const auto base = parseUrl("https://u:p@host:8443/dir/file.mca?sig=1");
    ASSERT_TRUE(base);
    const struct {
        const char* location;
        const char* requestUrl; // nullptr: refused
        bool credentials;
    } cases[] = {
        {"/other/f?x=2", "https://host:8443/other/f?x=2", true},
        {"next.mca", "https://host:8443/dir/next.mca", true},
        {"../up/f", "https://host:8443/up/f", true},
        {"./same", "https://host:8443/dir/same", true},
        {"?sig=3", "https://host:8443/dir/file.mca?sig=3", true},
        {"//cdn.example.com/f", "https://cdn.example.com:443/f", false},
        {"https://host:8443/z", "https://host:8443/z", true},
        {"http://host:8443/z", "http://host:8443/z", false},
        {"https://bucket.example.com/f?X-Amz=1", "https://bucket.example.com:443/f?X-Amz=1", false},
        {"mailto:x@y", nullptr, false},
        {"", nullptr, false},
        {"http://", nullptr, false},
    };
    for (const auto& c : cases) {
        const auto target = resolveRedirect(*base, c.location);
        ASSERT_EQ(target.has_value(), c.requestUrl != nullptr) << c.location;
        if (!target)
            continue;
        EXPECT_EQ(target->requestUrl(), c.requestUrl) << c.location;
        EXPECT_EQ(target->hasCredentials, c.credentials) << c.location;
    }
}

TEST(Url, ScrubbingRemovesTheQueryAndCredentialsFromForeignText)
{
    const auto url = parseUrl("http://alice:hunter2@host/x?token=t0p");
    ASSERT_TRUE(url);
    EXPECT_EQ(scrubbed("GET /x?token=t0p as alice:hunter2", *url), "GET /x?... as ...:...");
}

} // namespace
