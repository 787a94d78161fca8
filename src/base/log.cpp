/*
 * Formats log lines and hands them to one process-wide sink. write stamps the current local time
 * and ends the line with a line feed. Under sinkMu it then calls the set sink, or writes to
 * standard error when none is set.
 */
#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace orvik::log {
namespace {

std::mutex& sinkMu() {
  static std::mutex mu;
  return mu;
}

Sink& sink() {
  static Sink s;
  return s;
}

}  // namespace

void setSink(Sink s) {
  std::lock_guard<std::mutex> l(sinkMu());
  sink() = std::move(s);
}

std::string stamp(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[32];
  // 32 bytes hold the 19-character stamp with room to spare.
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

void write(std::string_view sentence) {
  auto now = std::chrono::system_clock::now();
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = stamp(secs);
  line += ' ';
  line.append(sentence);
  if (line.empty() || line.back() != '\n') line += '\n';
  // The lock covers the sink call, so lines from several threads never interleave and setSink
  // cannot swap the sink mid-call.
  std::lock_guard<std::mutex> l(sinkMu());
  if (sink()) {
    sink()(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace orvik::log
