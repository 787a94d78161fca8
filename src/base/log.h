// The log: one English sentence a line, each line led by the local date and
// time ("2026/12/10 11:17:42 "). There are no levels. Never pass a password,
// token or key in.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"

namespace orvik::log {

// Where finished lines go (timestamp and line feed included). Standard error
// until start-up opens the log file; tests capture lines here.
using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);

void write(std::string_view sentence);

template <class... A>
void logf(std::string_view pattern, const A&... args) {
  write(fmt(pattern, args...));
}

// "2026/12/10 11:17:42" for the given Unix time in seconds, local time.
std::string stamp(long long unix_seconds);

}  // namespace orvik::log
