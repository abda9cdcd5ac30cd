/*
 * Tests for turning raw upstream errors into readable ones. They cover pulling a reason from a
 * JSON body or an HTML page, deciding whether a failure is worth retrying, reading retry delays,
 * and unescaping JSON strings. explainUpstream wraps its input so the original stays reachable as
 * the cause. The retry tests expect RetryableUpstream to still see status markers from that
 * original text.
 */
#include "llm/upstream.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorrin::llm {
namespace {

// The note appended after the reason whenever a block page is recognised.
const std::string kNote = kBlockPageNote;

// The text becomes only the decoded message, while the original is kept as the cause and is()
// still matches it. The UpstreamReason detail records the same reason with blockPage false. A 403
// with an explicit message is not retried.
TEST(ExplainUpstream, JsonErrorObjectBecomesTheWholeTextAndKeepsTheCause) {
  Error http("error, status code: 403, status: 403 Forbidden, message: x, body: "
             R"({"error":{"type":"denied","message":"该令牌无权访问模型 gpt-x"}})");
  Error e = explainUpstream(http);
  EXPECT_EQ(e.text(), "该令牌无权访问模型 gpt-x");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), http.text());
  EXPECT_TRUE(e.is(http));
  const auto* why = e.find<UpstreamReason>();
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->reason, "该令牌无权访问模型 gpt-x");
  EXPECT_FALSE(why->blockPage);
  EXPECT_FALSE(RetryableUpstream(e));
}

// The error kind travels with the wrapped cause, so a cancellation stays detectable after its text
// is replaced by the extracted message.
TEST(ExplainUpstream, CancellationStaysRecognisableThroughTheExplanation) {
  Error cause = Error::wrapped(R"(request failed {"message":"stopped"})", ErrCanceled);
  Error e = explainUpstream(cause);
  EXPECT_EQ(e.text(), "stopped");
  EXPECT_TRUE(is_cancellation(e));
}

// extractJSONReason scans text that merely contains JSON, not a whole document. A message inside
// an error object is preferred; failing that, any message key counts. An empty result means
// nothing usable was found.
TEST(ExplainUpstream, ReasonsFromJson) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      // Escaped quote and \n are decoded, the result trimmed.
      {R"(body: {"error": {"message": "bad \"model\"\nname  "}})", "bad \"model\"\nname"},
      // The error object wins over an earlier unrelated message.
      {R"({"message":"outer","error":{"code":1,"message":"inner"}})", "inner"},
      // Any message when there is no error object.
      {R"(status 500: {"detail":{"message":"quota exhausted"}})", "quota exhausted"},
      // Unicode escapes.
      {R"({"error":{"message":"\u4f59\u989d\u4e0d\u8db3"}})", "余额不足"},
      // An invalid escape falls back to the raw text.
      {R"({"message":"bad \q escape"})", R"(bad \q escape)"},
      // No message at all.
      {R"({"error":{"code":500}})", ""},
      {"plain text", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractJSONReason(c.text), c.reason) << c.text;
  }
}

// A body made of HTML markup counts as a block page. A single-line title, with tag case ignored
// and the text trimmed, becomes the reason; otherwise the fixed kHTMLPageReason is used. Both
// forms are treated as retryable.
TEST(ExplainUpstream, HtmlPagesAreBlockPages) {
  Error titled("error, status code: 403, status: 403 Forbidden, message: invalid character '<', body: "
               "<!DOCTYPE html><html><head><TITLE> Attention Required! | Gateway </TITLE></head></html>");
  Error e = explainUpstream(titled);
  EXPECT_EQ(e.text(), "Attention Required! | Gateway" + kNote);
  ASSERT_NE(e.find<UpstreamReason>(), nullptr);
  EXPECT_TRUE(e.find<UpstreamReason>()->blockPage);
  EXPECT_EQ(e.find<UpstreamReason>()->reason, "Attention Required! | Gateway");
  // Retryable although no status marker is present in the reason.
  EXPECT_TRUE(RetryableUpstream(e));

  Error untitled("body: <HTML><body>denied</body></HTML>");
  EXPECT_EQ(explainUpstream(untitled).text(), std::string(kHTMLPageReason) + kNote);
  EXPECT_TRUE(RetryableUpstream(explainUpstream(untitled)));

  // A title spread over lines does not count as a title.
  EXPECT_EQ(extractHTMLReason("<html><title>a\nb</title></html>"), kHTMLPageReason);
  // Text with no HTML document markup gives no reason, even though it contains a title tag.
  EXPECT_EQ(extractHTMLReason("no markup <title>x</title>"), "");
}

// A network error carrying no JSON or HTML passes through with the same text and no
// UpstreamReason, and it is not retried. An empty optional stays empty.
TEST(ExplainUpstream, PlainErrorsPassThrough) {
  Error net(R"(Post "http://127.0.0.1:1/v1/chat/completions": Couldn't connect to server)");
  Error e = explainUpstream(net);
  EXPECT_EQ(e.text(), net.text());
  EXPECT_TRUE(e.is(net));
  EXPECT_EQ(e.find<UpstreamReason>(), nullptr);
  EXPECT_FALSE(RetryableUpstream(e));
  EXPECT_FALSE(explainUpstream(std::optional<Error>()).has_value());
  EXPECT_FALSE(RetryableUpstream(std::optional<Error>()));
}

// Status markers ignore case: 429 or Too Many Requests, Bad Gateway, Service Unavailable, and the
// numbers 502, 503 and 504. A plain 500 and "gateway timeout" do not qualify. The case-sensitive
// refusal markers, "Invalid token" or the refusal phrase, override a 429.
TEST(RetryableUpstream, Markers) {
  struct Case {
    const char* text;
    bool retry;
  };
  const Case cases[] = {
      {"error, status code: 429, status: 429 Too Many Requests", true},
      {"TOO MANY REQUESTS", true},
      {"upstream said: Bad Gateway", true},
      {"bAd GaTeWaY", true},
      {"503", true},
      {"Service Unavailable", true},
      {"error 502", true},
      {"error 504", true},
      {"gateway timeout", false},
      {"error, status code: 500, status: 500 Internal Server Error", false},
      {"Invalid token (429)", false},
      {"429 该令牌无权访问", false},
      // The refusal markers are case-sensitive.
      {"invalid token 429", true},
      {"connection refused", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryableUpstream(Error(c.text)), c.retry) << c.text;
  }
}

TEST(RetryableUpstream, StatusMarkersCountBehindAnExtractedReason) {
  // A rate-limited answer with an OpenAI-shape body: the explained text is
  // only the message, yet the request is still worth retrying.
  Error http("error, status code: 429, status: 429 Too Many Requests, message: Rate limit reached");
  Error explained = explainUpstream(Error(http.text() + R"(, body: {"error":{"message":"Rate limit reached"}})"));
  EXPECT_EQ(explained.text(), "Rate limit reached");
  EXPECT_TRUE(RetryableUpstream(explained));

  // A 401 whose body says Invalid token stays non-retryable after explanation.
  Error refused("error, status code: 401, status: 401 Unauthorized, message: x, body: "
                R"({"error":{"message":"Invalid token"}})");
  EXPECT_FALSE(RetryableUpstream(explainUpstream(refused)));
}

// The Retry-After header wins when it parses as seconds; fractions round up (1.2 gives 2), and
// dates are not read. Otherwise a "try again in" hint in the body is read in s or ms, ignoring
// case, and rounded up: 7.5s gives 8 and 300ms gives 1. Other units, or no number, give no delay.
TEST(RetryDelaySeconds, HeaderThenBodyHint) {
  struct Case {
    const char* retryAfter;
    const char* body;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"12", "", 12},
      {" 1.2 ", "", 2},
      {"0", "", 0},
      {"Wed, 21 Oct 2026 07:28:00 GMT", "", std::nullopt},  // a date is not read
      {"", R"({"error":{"message":"Rate limit reached. Please try again in 7.5s."}})", 8},
      {"", "Please Try Again In 300ms", 1},
      {"", "try again in a moment", std::nullopt},
      {"", "try again in 5 minutes", std::nullopt},
      {"3", "try again in 20s", 3},  // the header wins
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryDelaySeconds(c.retryAfter, c.body), c.want) << c.retryAfter << c.body;
}

// Standard JSON escapes are decoded before trimming, so decoded newlines at the ends are trimmed
// too. A lone trailing backslash is kept as is.
TEST(UnescapeJSON, Cases) {
  EXPECT_EQ(unescapeJSON("  plain  "), "plain");
  EXPECT_EQ(unescapeJSON(R"(tab\tand \"q\")"), "tab\tand \"q\"");
  EXPECT_EQ(unescapeJSON(R"(trailing\)"), R"(trailing\)");
  EXPECT_EQ(unescapeJSON(R"( \n x \n )"), "x");
}

}  // namespace
}  // namespace quorrin::llm
