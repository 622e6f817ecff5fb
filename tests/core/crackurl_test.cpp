#include "crackurl.h"
#include "passwordmask.h"
#include "stringhelpers.h"

#include <gtest/gtest.h>

namespace {

struct CrackRow
{
    const char* address;
    bool valid;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* extra;
    const char* directory;
};

} // namespace

TEST(CrackUrl, DecomposesAddresses)
{
    const CrackRow rows[] = {
        {"http://host/a/b/page.htm", true, "http", "host", 80, "/a/b/page.htm", "", "/a/b"},
        {"http://host/a/b", true, "http", "host", 80, "/a/b", "", "/a/b"},
        {"http://host/a/b/", true, "http", "host", 80, "/a/b/", "", "/a/b"},
        {"http://host/app1.5", true, "http", "host", 80, "/app1.5", "", "/"},
        {"http://host/a.b/c", true, "http", "host", 80, "/a.b/c", "", "/a.b/c"},
        {"http://host", true, "http", "host", 80, "", "", "/"},
        {"http://host/", true, "http", "host", 80, "/", "", "/"},
        {"http://host/index.htm", true, "http", "host", 80, "/index.htm", "", "/"},
        {"http://host/a/b?x=1#top", true, "http", "host", 80, "/a/b", "?x=1#top", "/a/b"},
        {"http://host?q", true, "http", "host", 80, "", "?q", "/"},
        {"http://host:8080/", true, "http", "host", 8080, "/", "", "/"},
        {"http://host/a%20b.htm", true, "http", "host", 80, "/a b.htm", "", "/"},
        {"https://host/s/", true, "https", "host", 443, "/s/", "", "/s"},
        {"https://host:8443/x.htm", true, "https", "host", 8443, "/x.htm", "", "/"},
        {"HTTP://Host.Example/Dir", true, "http", "Host.Example", 80, "/Dir", "", "/Dir"},
        {"http://127.0.0.1:5/x", true, "http", "127.0.0.1", 5, "/x", "", "/x"},
        {"ftp://files.test/pub/f.zip", true, "ftp", "files.test", 21, "/pub/f.zip", "", "/pub"},
        {"http://user:pw@host:81/", true, "http", "host", 81, "/", "", "/"},
        {"http://[::1]:8081/v6", true, "http", "[::1]", 8081, "/v6", "", "/v6"},
        {"", false, "", "", 0, "", "", "/"},
        {"page.htm", false, "", "", 0, "", "", "/"},
        {"/a/b.htm", false, "", "", 0, "", "", "/"},
        {"mailto:someone@host", false, "", "", 0, "", "", "/"},
        {"http://host:99999/", false, "", "", 0, "", "", "/"},
    };
    TCrackUrl url;
    EXPECT_FALSE(url.Valid());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(url.Crack(row.address), row.valid);
        EXPECT_EQ(url.Valid(), row.valid);
        EXPECT_EQ(url.Url(), row.address);
        EXPECT_EQ(url.Directory(), row.directory);
        if (!row.valid)
            continue;
        EXPECT_EQ(url.Scheme.Text(), row.scheme);
        EXPECT_EQ(url.HostName.Text(), row.host);
        EXPECT_EQ(url.Port, row.port);
        EXPECT_EQ(url.UrlPath.Text(), row.path);
        EXPECT_EQ(url.ExtraInfo.Text(), row.extra);
    }
}

TEST(CrackUrl, CredentialsAndReuse)
{
    TCrackUrl url;
    ASSERT_TRUE(url.Crack("http://joe:s%40cret@host/private/x.htm?a=b"));
    EXPECT_EQ(url.UserName.Text(), "joe");
    EXPECT_EQ(url.Password.Text(), "s@cret");
    EXPECT_EQ(url.HostName.Text(), "host");

    // A second address replaces every part; parts it lacks come out empty.
    ASSERT_TRUE(url.Crack("http://other/"));
    EXPECT_EQ(url.UserName.Text(), "");
    EXPECT_EQ(url.Password.Text(), "");
    EXPECT_EQ(url.HostName.Text(), "other");
    EXPECT_EQ(url.ExtraInfo.Text(), "");
    EXPECT_EQ(url.Url(), "http://other/");

    // Nothing of a good address survives a failed one.
    ASSERT_FALSE(url.Crack("no address"));
    EXPECT_EQ(url.HostName.Text(), "");
    EXPECT_EQ(url.Port, 0);

    // Owners may overwrite the credentials up to the buffer's size.
    url.UserName.Assign(std::string(2000, 'u'));
    EXPECT_EQ(url.UserName.Text().size(), TUrlPartBuffer::Capacity - 1);
}

TEST(CrackUrl, RefusesWhatDoesNotFit)
{
    TCrackUrl url;
    const std::string edge = "http://h/" + std::string(1015, 'p'); // 1,024 characters
    ASSERT_EQ(edge.size(), 1024U);
    EXPECT_TRUE(url.Crack(edge));
    EXPECT_EQ(url.UrlPath.Text().size(), 1016U);
    EXPECT_EQ(url.Url(), edge);

    EXPECT_FALSE(url.Crack(edge + "q"));
    EXPECT_EQ(url.Url().size(), 1024U) << "the stored address is cut, never overrun";

    // An escape sequence that decodes to NUL cannot be held as text.
    EXPECT_FALSE(url.Crack("http://h/a%00b"));
}

TEST(LastCharPos, FindsTheLastOccurrence)
{
    EXPECT_EQ(LastCharPos('/', ""), 0);
    EXPECT_EQ(LastCharPos('/', "/"), 1);
    EXPECT_EQ(LastCharPos('/', "x"), 0);
    EXPECT_EQ(LastCharPos('/', "/a/b/c.htm"), 5);
    EXPECT_EQ(LastCharPos('.', "a.b.c"), 4);
    EXPECT_EQ(LastCharPos('a', "AAA"), 0) << "letter case counts";
}

// Every output runs addresses through the mask; the crawl takes credentials
// out of the start address.
TEST(PasswordMask, HidesPasswordsAndTakesCredentialsOut)
{
    const struct
    {
        const char* text;
        const char* shown;
    } masked[] = {
        {"http://alice:secret@host/", "http://alice:***@host/"},
        {"https://a:b@host:8080/p?q=x@y", "https://a:***@host:8080/p?q=x@y"},
        {"http://a:p@ss@host/", "http://a:***@host/"},
        {"http://alice@host/", "http://alice@host/"},
        {"http://host/a@b:c", "http://host/a@b:c"},
        {"mail me@x.org or http://host:80/", "mail me@x.org or http://host:80/"},
        {"cannot reach http://u:1@a/ and ftp://v:2@b",
         "cannot reach http://u:***@a/ and ftp://v:***@b"},
        {"\"http://u:pw@h\" <http://w:z@k>", "\"http://u:***@h\" <http://w:***@k>"},
        {"://:@", "://:***@"},
        {"", ""},
    };
    for (const auto& row : masked)
        EXPECT_EQ(MaskPasswords(row.text), row.shown) << row.text;

    String user;
    String password;
    EXPECT_EQ(WithoutUserInfo("http://alice:s%40cret@host:81/x@y", &user, &password),
              "http://host:81/x@y");
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "s@cret");
    EXPECT_EQ(WithoutUserInfo("http://host/a:b@c", &user, &password), "http://host/a:b@c");
    EXPECT_EQ(user + password, "");
}
