#include "internal/urlx/url.h"

#include <gtest/gtest.h>

namespace vantor::urlx {
namespace {

// Compact description of the parsed fields, so table rows stay one line.
std::string describe(const URL& u) {
  std::string s = "scheme=" + u.Scheme + " opaque=" + u.Opaque;
  if (u.User) {
    s += " user=" + u.User->Username();
    if (auto p = u.User->Password()) s += " pass=" + *p;
  }
  s += " host=" + u.Host + " path=" + u.Path + " rawpath=" + u.RawPath;
  if (u.OmitHost) s += " omithost";
  if (u.ForceQuery) s += " forcequery";
  s += " query=" + u.RawQuery + " frag=" + u.Fragment + " rawfrag=" + u.RawFragment;
  return s;
}

URL mustParse(std::string_view raw) {
  auto u = Parse(raw);
  EXPECT_TRUE(u.ok()) << raw << ": " << u.error().Message();
  return u.ok() ? *u : URL{};
}

TEST(URLParse, Table) {
  struct Case {
    const char* in;
    URL want;
    const char* round_trip;  // nullptr: the input itself
  };
  auto user = [](const char* n) { return std::optional<Userinfo>(Userinfo::User(n)); };
  auto userpw = [](const char* n, const char* p) { return std::optional<Userinfo>(Userinfo::UserPassword(n, p)); };
  const Case cases[] = {
      {"http://www.google.com", {.Scheme = "http", .Host = "www.google.com"}, nullptr},
      {"http://www.google.com/", {.Scheme = "http", .Host = "www.google.com", .Path = "/"}, nullptr},
      {"http://www.google.com/file%20one%26two",
       {.Scheme = "http", .Host = "www.google.com", .Path = "/file one&two", .RawPath = "/file%20one%26two"},
       nullptr},
      {"http://www.google.com/#file%20one%26two",
       {.Scheme = "http",
        .Host = "www.google.com",
        .Path = "/",
        .Fragment = "file one&two",
        .RawFragment = "file%20one%26two"},
       nullptr},
      {"ftp://webmaster@www.google.com/",
       {.Scheme = "ftp", .User = user("webmaster"), .Host = "www.google.com", .Path = "/"},
       nullptr},
      {"ftp://john%20doe@www.google.com/",
       {.Scheme = "ftp", .User = user("john doe"), .Host = "www.google.com", .Path = "/"},
       nullptr},
      {"http://www.google.com/?",
       {.Scheme = "http", .Host = "www.google.com", .Path = "/", .ForceQuery = true},
       nullptr},
      {"http://www.google.com/?foo=bar?",
       {.Scheme = "http", .Host = "www.google.com", .Path = "/", .RawQuery = "foo=bar?"},
       nullptr},
      {"http://www.google.com/a%20b?q=c+d",
       {.Scheme = "http", .Host = "www.google.com", .Path = "/a b", .RawQuery = "q=c+d"},
       nullptr},
      {"http:www.google.com/?q=go+language",
       {.Scheme = "http", .Opaque = "www.google.com/", .RawQuery = "q=go+language"},
       nullptr},
      {"http:%2f%2fwww.google.com/?q=go+language",
       {.Scheme = "http", .Opaque = "%2f%2fwww.google.com/", .RawQuery = "q=go+language"},
       nullptr},
      {"mailto:/webmaster@example.org",
       {.Scheme = "mailto", .Path = "/webmaster@example.org", .OmitHost = true},
       nullptr},
      {"mailto:webmaster@example.org", {.Scheme = "mailto", .Opaque = "webmaster@example.org"}, nullptr},
      {"MaIlTo:webmaster@example.org",
       {.Scheme = "mailto", .Opaque = "webmaster@example.org"},
       "mailto:webmaster@example.org"},
      {"/foo?query=http://bad", {.Path = "/foo", .RawQuery = "query=http://bad"}, nullptr},
      {"//foo", {.Host = "foo"}, nullptr},
      {"//user@foo/path?a=b", {.User = user("user"), .Host = "foo", .Path = "/path", .RawQuery = "a=b"}, nullptr},
      {"///threeslashes", {.Path = "///threeslashes"}, nullptr},
      {"http://user:password@google.com",
       {.Scheme = "http", .User = userpw("user", "password"), .Host = "google.com"},
       nullptr},
      {"http://j@ne:password@google.com",
       {.Scheme = "http", .User = userpw("j@ne", "password"), .Host = "google.com"},
       "http://j%40ne:password@google.com"},
      {"http://jane:p@ssword@google.com",
       {.Scheme = "http", .User = userpw("jane", "p@ssword"), .Host = "google.com"},
       "http://jane:p%40ssword@google.com"},
      {"http://%3Fam:pa%3Fsword@google.com",
       {.Scheme = "http", .User = userpw("?am", "pa?sword"), .Host = "google.com"},
       nullptr},
      {"http://www.google.com/?q=go+language#foo%26bar",
       {.Scheme = "http",
        .Host = "www.google.com",
        .Path = "/",
        .RawQuery = "q=go+language",
        .Fragment = "foo&bar",
        .RawFragment = "foo%26bar"},
       nullptr},
      {"http://www.google.com/?q=go+language#foo&bar",
       {.Scheme = "http", .Host = "www.google.com", .Path = "/", .RawQuery = "q=go+language", .Fragment = "foo&bar"},
       nullptr},
      {"file:///home/adg/rabbits", {.Scheme = "file", .Path = "/home/adg/rabbits"}, nullptr},
      {"a/b/c", {.Path = "a/b/c"}, nullptr},
      {"http://[fe80::1]:8080/", {.Scheme = "http", .Host = "[fe80::1]:8080", .Path = "/"}, nullptr},
      {"http://[fe80::1%25en0]/", {.Scheme = "http", .Host = "[fe80::1%en0]", .Path = "/"}, nullptr},
      {"http://[fe80::1%25%65%6e%301-._~]/",
       {.Scheme = "http", .Host = "[fe80::1%en01-._~]", .Path = "/"},
       "http://[fe80::1%25en01-._~]/"},
      {"tcp://[2020::2020:20:2020:2020%25Windows%20Loves%20Spaces]:2020",
       {.Scheme = "tcp", .Host = "[2020::2020:20:2020:2020%Windows Loves Spaces]:2020"},
       nullptr},
      {"http://rest.rsc.io/foo%2fbar/baz%2Fquux?alt=media",
       {.Scheme = "http",
        .Host = "rest.rsc.io",
        .Path = "/foo/bar/baz/quux",
        .RawPath = "/foo%2fbar/baz%2Fquux",
        .RawQuery = "alt=media"},
       nullptr},
      {"mysql://a,b,c/bar", {.Scheme = "mysql", .Host = "a,b,c", .Path = "/bar"}, nullptr},
      {"scheme://!$&'()*+,;=hello!:1/path",
       {.Scheme = "scheme", .Host = "!$&'()*+,;=hello!:1", .Path = "/path"},
       nullptr},
      {"http://host/!$&'()*+,;=:@[hello]",
       {.Scheme = "http", .Host = "host", .Path = "/!$&'()*+,;=:@[hello]", .RawPath = "/!$&'()*+,;=:@[hello]"},
       nullptr},
      {"http://example.com/oid/[order_id]",
       {.Scheme = "http", .Host = "example.com", .Path = "/oid/[order_id]", .RawPath = "/oid/[order_id]"},
       nullptr},
      {"http://hello.\xE4\xB8\x96\xE7\x95\x8C.com/foo",
       {.Scheme = "http", .Host = "hello.\xE4\xB8\x96\xE7\x95\x8C.com", .Path = "/foo"},
       "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
      {"http://hello.%e4%b8%96%e7%95%8c.com/foo",
       {.Scheme = "http", .Host = "hello.\xE4\xB8\x96\xE7\x95\x8C.com", .Path = "/foo"},
       "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
      {"http://example.com//foo", {.Scheme = "http", .Host = "example.com", .Path = "//foo"}, nullptr},
      {"myscheme://authority<\"hi\">/foo",
       {.Scheme = "myscheme", .Host = "authority<\"hi\">", .Path = "/foo"},
       nullptr},
      {"magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn",
       {.Scheme = "magnet", .RawQuery = "xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn"},
       nullptr},
      {".//not.a.user@%66%6f%6f.com/just/a/path/also",
       {.Path = ".//not.a.user@foo.com/just/a/path/also", .RawPath = ".//not.a.user@%66%6f%6f.com/just/a/path/also"},
       nullptr},
      {"*", {.Path = "*"}, nullptr},
      {"cache-object:foo/bar", {.Scheme = "cache-object", .Opaque = "foo/bar"}, nullptr},
  };
  for (const auto& c : cases) {
    URL got = mustParse(c.in);
    EXPECT_EQ(describe(got), describe(c.want)) << c.in;
    EXPECT_EQ(got.String(), c.round_trip ? c.round_trip : c.in) << c.in;
  }
}

TEST(URLParse, Errors) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {":", "parse \":\": missing protocol scheme"},
      {"http://[::1]:namedport", "parse \"http://[::1]:namedport\": invalid port \":namedport\" after host"},
      {"http://x:namedport", "parse \"http://x:namedport\": invalid port \":namedport\" after host"},
      {"http://[::1]a", "parse \"http://[::1]a\": invalid port \"a\" after host"},
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://%41:8080/", "parse \"http://%41:8080/\": invalid URL escape \"%41\""},
      {"http://[::1%25%10]", "parse \"http://[::1%25%10]\": invalid URL escape \"%10\""},
      {"http://[fe80::1%en0]/", "parse \"http://[fe80::1%en0]/\": invalid URL escape \"%en\""},
      {"http://a b.com/", "parse \"http://a b.com/\": invalid character \" \" in host name"},
      {"http://user^@host/", "parse \"http://user^@host/\": net/url: invalid userinfo"},
      // A scheme cannot hold '_', so this is a relative path with a colon in its first segment.
      {"cache_object:foo/bar", "parse \"cache_object:foo/bar\": first path segment in URL cannot contain colon"},
      {"mysql://x@y(z:123)/foo", "parse \"mysql://x@y(z:123)/foo\": invalid port \":123)\" after host"},
      {"http://[::1]%23", "parse \"http://[::1]%23\": invalid port \"%23\" after host"},
      {"http://x:%38%30", "parse \"http://x:%38%30\": invalid port \":%38%30\" after host"},
      {"http://[%10::1]", "parse \"http://[%10::1]\": invalid URL escape \"%10\""},
      {"http://foo\x7f", "parse \"http://foo\\x7f\": net/url: invalid control character in URL"},
      {"http://x/%zzzz", "parse \"http://x/%zzzz\": invalid URL escape \"%zz\""},
      {"%", "parse \"%\": invalid URL escape \"%\""},
      {"http://x/a%4", "parse \"http://x/a%4\": invalid URL escape \"%4\""},
      // The fragment's failure quotes the whole text.
      {"http://a/#%zz", "parse \"http://a/#%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_FALSE(u.ok()) << c.in;
    EXPECT_EQ(u.error().Message(), c.want);
    const auto* e = errs::As<URLError>(u.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Op, "parse");
  }
  EXPECT_NE(errs::As<EscapeError>(Parse("http://x/%zz").error()), nullptr);
  EXPECT_NE(errs::As<InvalidHostError>(Parse("http://a b/").error()), nullptr);
  // Accepted oddities.
  for (const char* ok :
       {"http://[::1]:", "http://x:", "http://[::1%25%41]", "http://[::1]/%48", "cache_object/:foo/bar"}) {
    EXPECT_TRUE(Parse(ok).ok()) << ok;
  }
}

TEST(URLParse, RequestURI) {
  EXPECT_EQ(ParseRequestURI("").error().Message(), "parse \"\": empty url");
  EXPECT_EQ(ParseRequestURI("foo.html").error().Message(), "parse \"foo.html\": invalid URI for request");
  auto u = ParseRequestURI("/foo#bar");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Path, "/foo#bar");
  EXPECT_EQ(u->String(), "/foo%23bar");
  auto abs = ParseRequestURI("http://x.com/a%2Fb?q=1");
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(abs->RequestURI(), "/a%2Fb?q=1");
  EXPECT_EQ(mustParse("http://x.com").RequestURI(), "/");
  EXPECT_EQ(mustParse("http://x.com/?").RequestURI(), "/?");
}

TEST(URL, HostnamePortRedacted) {
  struct Case {
    const char* host;
    const char* hostname;
    const char* port;
  };
  const Case cases[] = {
      {"localhost:8080", "localhost", "8080"},
      {"localhost", "localhost", ""},
      {"[::1]:8080", "::1", "8080"},
      {"[::1]", "::1", ""},
      {"[::1]:", "::1", ""},
      {"localhost:", "localhost", ""},
      {"", "", ""},
      {"google.com:https", "google.com:https", ""},
  };
  for (const auto& c : cases) {
    URL u{.Host = c.host};
    EXPECT_EQ(u.Hostname(), c.hostname) << c.host;
    EXPECT_EQ(u.Port(), c.port) << c.host;
  }
  EXPECT_EQ(mustParse("http://u:secret@x.com/p").Redacted(), "http://u:xxxxx@x.com/p");
  EXPECT_EQ(mustParse("http://u@x.com/p").Redacted(), "http://u@x.com/p");
}

TEST(URLEscape, Functions) {
  const std::string all = " ?&=#+%!<>#\"{}|\\^[]`\xE2\x98\xBA\t:/@$'()*,;";
  EXPECT_EQ(QueryEscape(all),
            "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28%29%2A%2C%3B");
  EXPECT_EQ(PathEscape(all),
            "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%2C%3B");
  EXPECT_EQ(QueryEscape("one two"), "one+two");
  EXPECT_EQ(PathEscape("one two"), "one%20two");
  EXPECT_EQ(PathEscape("a/b"), "a%2Fb");

  struct Case {
    const char* in;
    const char* query;  // QueryUnescape; nullptr when it fails
    const char* path;   // PathUnescape
    const char* err;
  };
  const Case cases[] = {
      {"", "", "", nullptr},
      {"1%41%42%43", "1ABC", "1ABC", nullptr},
      {"%4a%6F", "Jo", "Jo", nullptr},
      {"a+b", "a b", "a+b", nullptr},
      {"a%20b", "a b", "a b", nullptr},
      {"%", nullptr, nullptr, "invalid URL escape \"%\""},
      {"%a", nullptr, nullptr, "invalid URL escape \"%a\""},
      {"123%45%6", nullptr, nullptr, "invalid URL escape \"%6\""},
      {"%zzzzz", nullptr, nullptr, "invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    auto q = QueryUnescape(c.in);
    auto p = PathUnescape(c.in);
    if (c.err) {
      EXPECT_EQ(q.error().Message(), c.err) << c.in;
      EXPECT_EQ(p.error().Message(), c.err) << c.in;
    } else {
      EXPECT_EQ(*q, c.query) << c.in;
      EXPECT_EQ(*p, c.path) << c.in;
    }
  }
}

TEST(Values, ParseAndEncode) {
  struct Case {
    const char* query;
    const char* encoded;  // Encode of what was kept
    const char* err;      // nullptr: no failure
  };
  const Case cases[] = {
      {"a=1&b=2", "a=1&b=2", nullptr},
      {"b=2&a=1&a=2&a=banana", "a=1&a=2&a=banana&b=2", nullptr},
      {"ascii=%3Ckey%3A+0x90%3E", "ascii=%3Ckey%3A+0x90%3E", nullptr},
      {"a=%3B&a%3Bb=1", "a=%3B&a%3Bb=1", nullptr},
      {"&x=1&&flag", "flag=&x=1", nullptr},
      {"a=1;b=2", "", "invalid semicolon separator in query"},
      {"a=1&a=2;a=banana", "a=1", "invalid semicolon separator in query"},
      {"a=%zz&b=1", "b=1", "invalid URL escape \"%zz\""},
      {"a=%zz&b=1;c", "", "invalid semicolon separator in query"},
  };
  for (const auto& c : cases) {
    errs::Error err;
    Values v = ParseQuery(c.query, &err);
    EXPECT_EQ(v.Encode(), c.encoded) << c.query;
    EXPECT_EQ(err.Message(), c.err ? c.err : "") << c.query;
  }
  Values v = ParseQuery("q=dogs&q=%26&q=7&oe=utf8");
  EXPECT_EQ(v.Get("q"), "dogs");
  EXPECT_EQ(v.Find("q")->size(), 3u);
  EXPECT_EQ(v.Encode(), "oe=utf8&q=dogs&q=%26&q=7");
  v.Set("q", "cats and dogs");
  v.Del("oe");
  v.Add("empty", "");
  v["none"];  // a name without values is not written
  EXPECT_TRUE(v.Has("none"));
  EXPECT_EQ(v.Encode(), "empty=&q=cats+and+dogs");
  EXPECT_EQ(mustParse("http://x/?b=%20&a").Query().Encode(), "a=&b=+");
}

TEST(URL, ResolveReference) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
      {"https://a/b/c/d;p?q", "//g/d/e/f?y#s", "https://g/d/e/f?y#s"},
      {"https://a/b/c/d;p#s", "?y", "https://a/b/c/d;p?y"},
      {"http://foo.com/bar/baz", "quux/./dotdot/../tail", "http://foo.com/bar/quux/tail"},
      {"mailto:a@b.c", "#frag", "mailto:a@b.c#frag"},
  };
  for (const auto& c : cases) {
    auto got = mustParse(c.base).Parse(c.ref);
    ASSERT_TRUE(got.ok()) << c.ref;
    EXPECT_EQ(got->String(), c.want) << c.base << " + " << c.ref;
  }
}

TEST(URL, JoinPathAndClean) {
  struct Case {
    const char* base;
    std::vector<std::string> elem;
    const char* want;
  };
  const Case cases[] = {
      {"https://go.googlesource.com", {"go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com/a/b/c", {"../../../go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com", {"../go", "../../go", "../../../go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com//", {"/go", "a", "b", "c"}, "https://go.googlesource.com/go/a/b/c"},
      {"https://go.googlesource.com", {"go//"}, "https://go.googlesource.com/go/"},
      {"https://go.googlesource.com", {}, "https://go.googlesource.com/"},
      {"https://go.googlesource.com/a%2fb", {"c%2fd"}, "https://go.googlesource.com/a%2fb/c%2fd"},
      {"a", {"../../b"}, "b"},
      {"", {"../a"}, "a"},
      {"/", {}, "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mustParse(c.base).JoinPath(c.elem).String(), c.want) << c.base;
  }
}

TEST(URLError, TimeoutFollowsDirectCause) {
  errs::Error deadline = errs::Make<URLError>("Get", "https://x", ctx::DeadlineExceeded());
  EXPECT_EQ(deadline.Message(), "Get \"https://x\": context deadline exceeded");
  const auto* reporter = errs::As<ctx::TimeoutReporter>(deadline);
  ASSERT_NE(reporter, nullptr);
  EXPECT_TRUE(reporter->Timeout());
  errs::Error wrapped = errs::Make<URLError>("Post", "https://x", errs::Errorf("relay: %w", ctx::DeadlineExceeded()));
  EXPECT_FALSE(errs::As<ctx::TimeoutReporter>(wrapped)->Timeout());
}

}  // namespace
}  // namespace vantor::urlx
