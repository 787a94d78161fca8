// The journal of what the agent did for the server: one line per served
// call, batch, job, login change and refusal, in the data folder, so that
// the user can see on this computer what was done and what was refused.
//
// Adding a line costs its caller one short lock: the lines wait in a small
// queue that a writer thread of the journal's own appends to the file in
// writes of whole lines, so that a crash cuts at most the last line, which
// a reader skips. The file is readable by the user's account only and is
// rotated at a bound with one older file kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_line.h"
#include "platform/fs.h"

namespace orvik::journal {

inline constexpr char kFileName[] = "journal.txt";
inline constexpr char kOlderFileName[] = "journal.1.txt";
inline constexpr std::int64_t kRotateAt = 4 << 20;

class Journal {
 public:
  // The journal in `folder`; lines beyond `rotateAt` bytes go to a new file
  // after the current one has become the older one.
  explicit Journal(std::string folder, std::int64_t rotateAt = kRotateAt);
  // Writes what is queued, then ends the writer.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Queues one line; sets its time when it has none and its program when it
  // names none. Never waits for the disk: when the writer lags by more than
  // the queue holds, the line is dropped and counted.
  void add(Entry e);
  // The product key of the program in use, for the lines that follow.
  void setProgram(std::string product);
  // Waits until every line queued so far is in the file.
  void flush();
  std::uint64_t dropped() const;

  const std::string& folder() const { return folder_; }

 private:
  void loop();
  // Whole lines to the file, rotating first when they would pass the bound.
  void writeLines(const std::string& lines);
  void open();

  const std::string folder_;
  const std::int64_t rotateAt_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable drained_;
  std::vector<Entry> queue_;
  std::string program_;
  std::uint64_t queued_ = 0, written_ = 0, dropped_ = 0;
  bool stop_ = false;
  // The writer's own; touched by its thread only once it runs.
  std::unique_ptr<platform::AppendFile> file_;
  std::int64_t size_ = 0;
  bool openFailed_ = false;
  std::thread thread_;
};

// Every whole line of the journal in `folder`, oldest first: the older file,
// then the current one.
std::vector<Entry> readJournal(const std::string& folder);

// The journal the agent's parts write to: one per process, installed by
// start-up (and by tests). Without one, `record` does nothing.
void install(Journal* j);
Journal* installed();
void record(Entry e);
// The program in use, by its path or Flexi target, for the installed
// journal's next lines.
void noteProgram(std::string_view exe);
// Whether a journal is installed (saves callers the work of an entry).
bool active();

// Microseconds since `start`, for an entry's duration.
inline std::int64_t microsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

// Installs a journal for a scope and restores the one before.
class Installed {
 public:
  explicit Installed(Journal* j) : before_(installed()) { install(j); }
  ~Installed() { install(before_); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  Journal* before_;
};

}  // namespace orvik::journal
