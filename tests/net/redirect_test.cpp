// The redirect and head rules of clients that follow redirects themselves.
#include "net/redirect.hpp"

#include <gtest/gtest.h>

#include "net/raw_head.hpp"

namespace quorrin::net {
namespace {

// Each case resolves a Location against the requested URL. "//cdn.test/x" takes the base's https.
// "../c?q=1#frag" from "/a/b/" gives "/a/c", keeping the query and dropping the fragment.
// "../../../c" cannot climb past the root, so it gives "/c". "?y=2" replaces only the query, a
// base with no path acts as "/", and an empty Location gives the base without its fragment.
TEST(Redirect, LocationsResolveAgainstTheRequest) {
  struct Case {
    const char* base;
    const char* location;
    const char* want;
  };
  const Case cases[] = {
      {"http://h:8/a/b?x=1", "https://o.test/p", "https://o.test/p"},
      {"https://h/a/b", "//cdn.test/x", "https://cdn.test/x"},
      {"http://h:8/a/b?x=1", "/echo", "http://h:8/echo"},
      {"http://h/a/b", "c", "http://h/a/c"},
      {"http://h/a/b/", "../c?q=1#frag", "http://h/a/c?q=1"},
      {"http://h/a/b", "../../../c", "http://h/c"},
      {"http://h/a/b", "./", "http://h/a/"},
      {"http://h/a/b?x=1", "?y=2", "http://h/a/b?y=2"},
      {"http://h", "x", "http://h/x"},
      {"http://h/a#f", "", "http://h/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveLocation(c.base, c.location), c.want) << c.base << " + " << c.location;
}

TEST(Redirect, SplitUrl) {
  // Scheme and host come out lowercased and the user part is dropped; a query with no path gets
  // the target "/?q", and the fragment is dropped.
  auto u = SplitUrl("HTTP://User@Example.TEST:8080?q#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "example.test");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->target, "/?q");
  // The brackets are stripped from an IPv6 host; with no port given, EffectivePort falls back to
  // 443 for https.
  auto v6 = SplitUrl("https://[::1]/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(EffectivePort(*v6), 443);
  for (const char* bad : {"/relative", "http://", "http://h:99999/", "http://h:8x/", "mailto:a@b"}) {
    EXPECT_FALSE(SplitUrl(bad)) << bad;
  }
}

TEST(Redirect, NextHopKeepsCredentialsWithTheirOriginAndRewritesPost) {
  Request post;
  post.method = "POST";
  post.url = "http://h:8/login";
  post.body = "{}";
  post.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}, {"X-Trace", "1"}};
  post.cookies = {Cookie{"refresh", "tok"}};
  struct Case {
    int status;
    const char* to;
    const char* method;
    bool body;
    bool credentials;
  };
  // 301, 302 and 303 turn the POST into a GET without a body or Content-Type, while 307 and 308
  // keep both. Authorization and cookies go along only when scheme, host and port all match the
  // request: another host, port 9 or https drops them, while X-Trace always passes.
  const Case cases[] = {
      {302, "http://h:8/next", "GET", false, true},
      {303, "http://h:8/next", "GET", false, true},
      {307, "http://h:8/next", "POST", true, true},
      {308, "http://other:8/next", "POST", true, false},
      {301, "http://h:9/next", "GET", false, false},
      {307, "https://h:8/next", "POST", true, false},
  };
  for (const auto& c : cases) {
    Request next = NextHop(post, c.status, c.to);
    EXPECT_EQ(next.url, c.to);
    EXPECT_EQ(next.method, c.method) << c.status << " " << c.to;
    EXPECT_EQ(!next.body.empty(), c.body) << c.status << " " << c.to;
    EXPECT_EQ(HeaderValue(next.headers, "Content-Type").empty(), !c.body) << c.status << " " << c.to;
    EXPECT_EQ(HeaderValue(next.headers, "X-Trace"), "1");
    EXPECT_EQ(!HeaderValue(next.headers, "Authorization").empty(), c.credentials) << c.status << " " << c.to;
    EXPECT_EQ(!next.cookies.empty(), c.credentials) << c.status << " " << c.to;
  }
  EXPECT_TRUE(IsFollowedRedirect(308));
  EXPECT_FALSE(IsFollowedRedirect(304));
}

TEST(RawHead, StatusHeadersAndCookies) {
  ResponseHead head;
  // A status line with only a code gets the standard reason phrase. The header value loses its
  // trailing space and is found whatever its case, and the line without a colon is dropped,
  // leaving two headers.
  ReadRawHead("HTTP/1.1 429\r\nRetry-After: 3 \r\nSet-Cookie: a=1; HttpOnly\r\nbroken line\r\n\r\n", &head);
  EXPECT_EQ(head.status, 429);
  EXPECT_EQ(head.status_text, "429 Too Many Requests");
  EXPECT_EQ(head.header("retry-after"), "3");
  ASSERT_EQ(head.cookies.size(), 1u);
  EXPECT_TRUE(head.cookies[0].http_only);
  EXPECT_EQ(head.headers.size(), 2u);
  // Reading again into the same head replaces its headers, and a bare "\n" line ending is
  // accepted.
  ReadRawHead("HTTP/1.1 200 Fine Thanks\n", &head);
  EXPECT_EQ(head.status_text, "200 Fine Thanks");
  EXPECT_TRUE(head.headers.empty());
}

}  // namespace
}  // namespace quorrin::net
