// Pieces every account exchange shares: the connect time-out, the check
// that an address may be called and how a failed exchange is reported
// (both from net/endpoint.hpp), the shared HTTP client.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "net/endpoint.hpp"
#include "net/http.hpp"
#include "util/error.hpp"

namespace quorrin::account {

inline constexpr std::chrono::seconds kConnectTimeout{30};

using net::CheckRequestURL;
using net::ExchangeError;

// The HTTP client shared by the exchanges that bring none of their own.
std::shared_ptr<net::HttpClient> SharedHttp();

}  // namespace quorrin::account
