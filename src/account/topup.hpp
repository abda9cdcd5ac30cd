// Helpers of the top-up calls, exposed for their tests.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorrin::account {

// The payment page as one address: `url` with every parameter but
// "trade_no" set in its query (replacing one of the same name), the query
// re-encoded with its names sorted. "" for an empty URL and for anything
// that is not an http or https address, so that a relay cannot make the
// program open another kind of link; `url` unchanged without parameters.
std::string buildPayURL(std::string_view url, const std::map<std::string, std::string>& params);

// "success", "expired", "failed" or "pending" for an order status text.
std::string normalizeTopUpStatus(std::string_view status);

// Whether payment type `type` is a gateway handled online.
bool OnlineGateway(std::string_view type);

// A decimal text ("12.50") as a finite number; 0 when it is not one.
double DecimalOrZero(std::string_view text);

// The shortest decimal that reads back as `v` (1 -> "1", 2.5 -> "2.5").
std::string ShortestDecimal(double v);

}  // namespace quorrin::account
