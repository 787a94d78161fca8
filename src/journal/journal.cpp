/*
 * Keeps the journal file in the data folder through one writer thread per Journal. add,
 * setProgram, flush and dropped touch only the queue and counters under mu_, while loop swaps the
 * whole queue out, formats each entry and hands chunks to writeLines, which opens the file lazily
 * and rotates it. queued_ and written_ let flush wait for a point in the queue, and dropped_
 * counts lines refused while the queue was full. A process-wide atomic pointer picks the journal
 * that record and noteProgram reach.
 */
#include "journal/journal.h"

#include <atomic>

#include "base/log.h"
#include "platform/private_file.h"
#include "programs/products.h"

namespace orvik::journal {
namespace {

// Lines waiting for the writer; past this the disk is stuck and a burst
// must not grow the agent's memory without end.
constexpr size_t kQueueMax = 8192;

std::atomic<Journal*> installedJournal{nullptr};

std::int64_t unixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Journal::Journal(std::string folder, std::int64_t rotateAt)
    : folder_(std::move(folder)), rotateAt_(rotateAt) {
  // Started in the constructor body, after every member the writer reads has been initialised.
  thread_ = std::thread([this] { loop(); });
}

Journal::~Journal() {
  // Uninstalled first, so that record stops reaching this journal before it winds down.
  if (installed() == this) install(nullptr);
  {
    std::lock_guard<std::mutex> l(mu_);
    // The writer returns only on an empty queue, so lines already queued are still written before
    // join returns.
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Journal::add(Entry e) {
  if (e.atMs == 0) e.atMs = unixMs();
  bool wake;
  {
    std::lock_guard<std::mutex> l(mu_);
    // A full queue never makes the caller wait: the line is only counted, and the writer reports
    // the count in the log.
    if (queue_.size() >= kQueueMax) {
      ++dropped_;
      return;
    }
    if (e.program.empty()) e.program = program_;
    wake = queue_.empty();
    queue_.push_back(std::move(e));
    ++queued_;
  }
  // The writer sleeps only on an empty queue: one wake-up per burst.
  if (wake) cv_.notify_one();
}

void Journal::setProgram(std::string product) {
  std::lock_guard<std::mutex> l(mu_);
  program_ = std::move(product);
}

void Journal::flush() {
  std::unique_lock<std::mutex> l(mu_);
  // Waits for the count queued at the call, not for lines added meanwhile: with 10 queued and 7
  // written, it returns once written_ reaches 10.
  std::uint64_t target = queued_;
  drained_.wait(l, [&] { return written_ >= target; });
}

std::uint64_t Journal::dropped() const {
  std::lock_guard<std::mutex> l(mu_);
  return dropped_;
}

void Journal::loop() {
  std::vector<Entry> batch;
  std::uint64_t lostReported = 0;
  for (;;) {
    std::uint64_t lost;
    {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [&] { return !queue_.empty() || stop_; });
      // An empty queue here means the wake-up came from stop_ with nothing left to write.
      if (queue_.empty()) return;
      // The swap takes every waiting line at once and hands the emptied vector of the last round,
      // with its capacity, back to add.
      batch.swap(queue_);
      lost = dropped_;
    }
    // Logged only when the count has grown since the last report.
    if (lost != lostReported) {
      log::logf("journal: %d lines were dropped: the file could not keep up", lost - lostReported);
      lostReported = lost;
    }
    // Whole lines only, in as few writes as the rotation allows: a crash
    // can cut no more than the end of the last write.
    std::string chunk;
    for (const Entry& e : batch) {
      std::string line = formatLine(e);
      // With rotateAt 100, size_ 60, a 30-byte chunk and a 20-byte line, the total of 110 passes
      // the bound, so the 30 bytes go first. A line longer than the bound on its own still goes
      // out whole, because an empty chunk is never written.
      if (size_ + static_cast<std::int64_t>(chunk.size() + line.size()) > rotateAt_ && !chunk.empty()) {
        writeLines(chunk);
        chunk.clear();
      }
      chunk += line;
    }
    if (!chunk.empty()) writeLines(chunk);
    {
      std::lock_guard<std::mutex> l(mu_);
      written_ += batch.size();
    }
    batch.clear();
    drained_.notify_all();
  }
}

void Journal::open() {
  std::string path = platform::joinPath(folder_, kFileName);
  auto text = platform::readFile(path);
  // The whole file is read to learn its size and whether its last byte ends a line; a missing file
  // counts as size 0.
  size_t had = text ? text->size() : 0;
  auto f = platform::AppendFile::openPrivate(path);
  if (!f) {
    // Logged on the first failure of a run only; a later success resets the flag.
    if (!openFailed_) log::logf("journal: %v", f.error());
    openFailed_ = true;
    return;
  }
  openFailed_ = false;
  file_ = std::move(*f);
  size_ = static_cast<std::int64_t>(had);
  // A line cut by a crash ends here, so that the next one starts whole.
  if (had > 0 && text->back() != '\n') {
    file_->write("\n");
    ++size_;
  }
}

void Journal::writeLines(const std::string& line) {
  // Opened on first use, and tried again on each later write after a failure.
  if (!file_) open();
  if (!file_) return;
  // size_ > 0 keeps an empty file from rotating, even when a single write is larger than the
  // bound.
  if (size_ > 0 && size_ + static_cast<std::int64_t>(line.size()) > rotateAt_) {
    file_.reset();
    std::string path = platform::joinPath(folder_, kFileName);
    if (auto st = platform::replaceFile(path, platform::joinPath(folder_, kOlderFileName)); !st)
      log::logf("journal: rotation: %v", st.error());
    open();
    if (!file_) return;
    // A failed rotation keeps one file, however long: lines are not lost.
    if (size_ > 0 && size_ + static_cast<std::int64_t>(line.size()) > rotateAt_) size_ = 0;
  }
  file_->write(line);
  size_ += static_cast<std::int64_t>(line.size());
}

std::vector<Entry> readJournal(const std::string& folder) {
  std::vector<Entry> out;
  // The older file is read first, so the entries come out oldest first.
  for (const char* name : {kOlderFileName, kFileName}) {
    auto text = platform::readFile(platform::joinPath(folder, name));
    if (!text) continue;
    auto part = parseJournal(*text);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return out;
}

void install(Journal* j) { installedJournal.store(j); }
Journal* installed() { return installedJournal.load(); }
// Only a cheap yes or no for callers; the entry itself still goes through record's own load.
bool active() { return installedJournal.load(std::memory_order_relaxed) != nullptr; }

void noteProgram(std::string_view exe) {
  Journal* j = installedJournal.load();
  if (!j) return;
  std::string p = programs::product(exe);
  // Used only when the path gave no product key and there is a path at all.
  if (p.empty() && !exe.empty()) p = programs::programLoginProduct(exe);
  j->setProgram(std::move(p));
}

void record(Entry e) {
  if (Journal* j = installedJournal.load()) j->add(std::move(e));
}

}  // namespace orvik::journal
