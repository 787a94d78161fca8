// One exchange with the ONIX API under a kept connection, and the check of a
// connection before it is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/values.h"
#include "platform/http_client.h"

namespace orvik::onix {

inline constexpr std::size_t kMaxRequest = 8u << 20;
inline constexpr std::size_t kMaxAnswer = 32u << 20;
inline constexpr std::chrono::seconds kExchangeLimit{120};
// What the server gets in place of an answer that repeated the token.
inline constexpr std::string_view kWithheld = R"({"Message":"the answer repeated the API token: withheld"})";

// The answer of one request, as the server receives it.
struct ONIXAnswer {
  std::int32_t code = 0;  // the HTTP status; 0 without an answer
  Bytes body;             // absent without an answer
  std::string database;
  std::string conn;
  std::string err;
  bool unknown = false;  // a write may have happened although no whole answer came

  static constexpr const char* kRecord = "ONIXAnswer";
  static constexpr auto fields() {
    return std::tuple{field("Code", &ONIXAnswer::code),         field("Body", &ONIXAnswer::body),
                      field("Database", &ONIXAnswer::database), field("Conn", &ONIXAnswer::conn),
                      field("Err", &ONIXAnswer::err),           field("Unknown", &ONIXAnswer::unknown)};
  }
};

// Sends one request and gives its answer; platform::roundTrip unless a test
// stands in for it.
using HttpSend = std::function<platform::HttpResponse(const platform::HttpRequest&)>;

using Clock = std::chrono::steady_clock;

// The request (within onixAPIPathOK) to `base` (normalizeONIXAPIURL's form)
// for `database` with `token`. A body that is not empty goes as JSON.
ONIXAnswer onixDo(Clock::time_point deadline, std::string_view base, std::string_view database,
                  std::string_view token, std::string_view method, std::string_view path, std::string_view body,
                  const HttpSend& send = {});

struct ONIXCheck {
  std::string problem;  // empty when the connection serves
  int status = 0;       // 0 when no answer came
};

// The probe under the connection: does it reach the ONIX API and list agendas?
ONIXCheck onixCheck(Clock::time_point deadline, std::string_view base, std::string_view database,
                    std::string_view token, const HttpSend& send = {});

}  // namespace orvik::onix
