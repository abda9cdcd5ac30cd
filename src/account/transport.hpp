// Pieces every account exchange shares: the connect time-out, the check
// that an address may be called, and how a failed exchange is reported.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "util/error.hpp"

namespace quorrin::account {

inline constexpr std::chrono::seconds kConnectTimeout{30};

// "build request: invalid URL \"…\"" unless `url` is an http or https address.
Status CheckRequestURL(std::string_view url);

// A failed exchange: "read response: <why>" once the answer's head had
// arrived, else "connect to <target> failed: <why>".
Error ExchangeError(std::string_view target, const Error& err);

// The HTTP client shared by every model-list request.
std::shared_ptr<net::HttpClient> SharedHttp();

}  // namespace quorrin::account
