/*
 * Runs every call on one worker thread that holds a COM apartment for its whole life. doJSON
 * parses the call on the caller's thread and hands it over through the single pending_ slot under
 * mu_ and cv_. It waits for a free slot, waits again until the thread takes the job, then blocks
 * on the job's promise.
 */
#include "calls/executor.h"

#include <future>

#include "base/log.h"
#include "calls/failure.h"
#include "calls/json_ref.h"
#include "platform/com_apartment.h"

namespace orvik {

struct Executor::Job {
  CallView call;
  // Points at the caller's guard, which stays alive because doJSON waits for the answer.
  const CallGuard* guard = nullptr;
  std::promise<std::string> answer;
};

Executor::Executor(CallTable table) : table_(std::move(table)), dispatcher_(table_) {
  thread_ = std::thread([this] { loop(); });
}

Executor::~Executor() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Executor::loop() {
  platform::ComApartment com;
  if (!com.ok()) log::write("call executor: COM could not be set up on its thread");
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [&] { return pending_ != nullptr || stop_; });
      // After stop_ is set, a job already in the slot still runs; the thread returns only once the
      // slot is empty.
      if (!pending_) return;
      job = pending_;
      pending_ = nullptr;
    }
    // Wakes the sender waiting for its job to be taken and any other senders waiting for the slot.
    cv_.notify_all();
    std::string answer;
    try {
      CallGuard none;
      // A job without a guard runs with an empty one, which the dispatcher treats as an internal
      // call.
      answer = encodeReply(dispatcher_.dispatch(job->call.name, job->call.args, job->guard ? *job->guard : none));
    } catch (...) {
      // Only running out of memory while encoding gets here; the thread
      // must go on either way.
      answer = R"({"s":"error","m":"the answer could not be built"})";
    }
    job->answer.set_value(std::move(answer));
  }
}

std::string Executor::doJSON(std::string_view call, const CallGuard& guard) {
  auto doc = JsonDoc::parse(call);
  if (!doc) {
    Reply r;
    r.status = kStatusError;
    r.msg = "bad call: " + doc.error().message;
    return encodeReply(r);
  }
  auto c = decodeCall(doc->root());
  if (!c) {
    Reply r;
    r.status = kStatusError;
    r.msg = "bad call: " + c.error().message;
    return encodeReply(r);
  }
  // The job and the parsed document it points into live in this frame until answer.get() returns.
  Job job;
  job.call = std::move(*c);
  job.guard = &guard;
  auto answer = job.answer.get_future();
  {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return pending_ == nullptr || stop_; });
    if (stop_) return R"({"s":"error","m":"the call executor has stopped"})";
    pending_ = &job;
    cv_.notify_all();
    // Unbuffered: the sender waits until the thread has taken the job.
    cv_.wait(l, [&] { return pending_ != &job; });
  }
  return answer.get();
}

void Executor::closeDB(std::int64_t id) {
  // Does nothing without a DBClose entry; the id goes in as decimal text, and the answer is
  // discarded.
  if (!table_.find("DBClose")) return;
  (void)doJSON("{\"n\":\"DBClose\",\"a\":[" + std::to_string(id) + "]}", CallGuard());
}

}  // namespace orvik
