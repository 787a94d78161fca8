/*
 * Turns one named call with JSON arguments into a Reply and encodes replies as compact JSON.
 * dispatch journals guarded calls around answer, which turns any thrown exception into an error
 * reply; run makes its checks in order, runs the table entry's operation, narrows window chains
 * and lists through the guard and encodes each result. batch sends every element through dispatch,
 * so each is checked, guarded and journaled on its own, and it stops at the first failure.
 */
#include "calls/dispatch.h"

#include <algorithm>

#include "base/format.h"
#include "base/json_text.h"
#include "base/log.h"
#include "calls/desktop.h"
#include "calls/failure.h"
#include "journal/call_lines.h"
#include "journal/journal.h"
#include "platform/stack_trace.h"

namespace orvik {
namespace {

constexpr std::uint32_t kWmSysCommand = 0x0112;
// Of the system commands, only these three wparam values pass the message rule.
constexpr Word kScMinimize = 0xF020, kScMaximize = 0xF030, kScRestore = 0xF120;
constexpr std::uint32_t kWmMouseMove = 0x0200, kWmLButtonUp = 0x0202;
constexpr std::uint16_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12;
constexpr std::uint32_t kKeyEventKeyUp = 0x0002;

// The messages that may be sent or posted to another program's windows.
constexpr std::uint32_t kAllowedMessages[] = {
    0x0010,  // WM_CLOSE
    0x0028,  // WM_NEXTDLGCTL
    0x0050,  // WM_INPUTLANGCHANGEREQUEST
    0x00B1,  // EM_SETSEL
    0x00F0,  // BM_GETCHECK
    0x00F5,  // BM_CLICK
    0x0111,  // WM_COMMAND
    0x0114,  // WM_HSCROLL
    0x0115,  // WM_VSCROLL
    0x014E,  // CB_SETCURSEL
    0x0188,  // LB_GETCURSEL
    0x018A,  // LB_GETTEXTLEN
    0x018B,  // LB_GETCOUNT
    0x018E,  // LB_GETTOPINDEX
    0x01A1,  // LB_GETITEMHEIGHT
    0x0229,  // WM_MDIGETACTIVE
    0x110B,  // TVM_SELECTITEM
    0x1114,  // TVM_ENSUREVISIBLE
};

Reply errorReply(std::string status, std::string msg) {
  Reply r;
  r.status = std::move(status);
  r.msg = std::move(msg);
  return r;
}

// The shape of the entries the chain filter asks the guard about, for when
// the table does not hold them.
Action windowShape(const char* name) {
  // One argument, marked as a window at position 0, so a guard asking for the windows of a
  // one-handle query finds that handle.
  Action a;
  a.name = name;
  a.params = {"word"};
  a.win = {0};
  return a;
}

// Sends key-up for Shift, Control and Alt in one call; with no sendKeys it does nothing, and an
// exception from sendKeys is swallowed.
void releaseModifiers() {
  const Desktop& d = desktop();
  if (!d.sendKeys) return;
  try {
    d.sendKeys({{kVkShift, 0, kKeyEventKeyUp}, {kVkControl, 0, kKeyEventKeyUp}, {kVkMenu, 0, kKeyEventKeyUp}});
  } catch (...) {
    // Releasing is a courtesy: its failure changes nothing in the answer.
  }
}

}  // namespace

std::string encodeReply(const Reply& r) {
  std::string out = "{";
  bool first = true;
  // Puts a comma before every key but the first. Results are already JSON texts and go in
  // unquoted, so results 1 and "x" with no status give {"r":[1,"x"]}, and an empty Reply gives {}.
  auto key = [&](const char* k) {
    if (!first) out += ',';
    first = false;
    out += k;
  };
  if (!r.results.empty()) {
    key("\"r\":[");
    for (size_t i = 0; i < r.results.size(); ++i) {
      if (i) out += ',';
      out += r.results[i];
    }
    out += ']';
  }
  if (!r.status.empty()) {
    key("\"s\":");
    appendJsonString(out, r.status);
  }
  if (!r.msg.empty()) {
    key("\"m\":");
    appendJsonString(out, r.msg);
  }
  out += '}';
  return out;
}

Result<CallView> decodeCall(JsonRef j) {
  CallView c;
  // A null call gives an empty name and no arguments. Keys are matched without regard to ASCII
  // case, so "N" also names the call.
  if (j.isNull()) return c;
  if (j.kind() != JsonRef::Kind::kObject) return fail(fmt("want a call object, got %s", j.kindName()));
  JsonRef n = j.member("n");
  if (n.kind() == JsonRef::Kind::kString) c.name = n.string();
  else if (!n.isNull()) return fail(fmt("the name \"n\" is %s, not a string", n.kindName()));
  JsonRef a = j.member("a");
  if (a.kind() == JsonRef::Kind::kArray) {
    size_t count = a.size();
    c.args.reserve(count);
    // The arguments stay views into the parsed document, which must outlive the CallView.
    for (size_t i = 0; i < count; ++i) c.args.push_back(a.at(i));
  } else if (!a.isNull()) {
    return fail(fmt("the arguments \"a\" are %s, not a list", a.kindName()));
  }
  return c;
}

bool messageAllowed(std::string_view name, std::uint32_t msg, Word wparam,
                    const std::function<std::string()>& targetClass) {
  // Listed messages pass for any target, and WM_SYSCOMMAND passes only for minimize, maximize and
  // restore. Mouse messages from mouse-move through left-button-up pass only for Post, and only
  // when the target's class name begins with Afx, compared case-sensitively. targetClass is called
  // only in that last case, so SendTimeout with a mouse message is refused without reading any
  // class.
  if (std::find(std::begin(kAllowedMessages), std::end(kAllowedMessages), msg) != std::end(kAllowedMessages))
    return true;
  if (msg == kWmSysCommand) return wparam == kScMinimize || wparam == kScMaximize || wparam == kScRestore;
  if (name == "Post" && msg >= kWmMouseMove && msg <= kWmLButtonUp && targetClass)
    return targetClass().rfind("Afx", 0) == 0;
  return false;
}

Reply Dispatcher::dispatchJSON(std::string_view call, const CallGuard& guard) {
  auto doc = JsonDoc::parse(call);
  if (!doc) return errorReply(kStatusError, "bad call: " + doc.error().message);
  auto c = decodeCall(doc->root());
  if (!c) return errorReply(kStatusError, "bad call: " + c.error().message);
  return dispatch(c->name, c->args, guard);
}

Reply Dispatcher::dispatch(std::string_view name, const std::vector<JsonRef>& args, const CallGuard& guard) {
  // Internal calls (no guard) are the agent's own business, not the server's.
  if (!guard || !journal::active()) return answer(name, args, guard);
  // The measured time covers the guard and the operation; failedResult lets the journal mark an
  // error-last result as a failure.
  auto start = std::chrono::steady_clock::now();
  Reply r = answer(name, args, guard);
  journal::record(journal::callEntry(name, table_.find(name), args, r, journal::microsSince(start),
                                     failedResult(name, r.results)));
  return r;
}

Reply Dispatcher::answer(std::string_view name, const std::vector<JsonRef>& args, const CallGuard& guard) {
  // Whatever an operation does, the thread answers and goes on.
  try {
    // A Failure keeps its own status and message; any other exception is logged with a stack trace
    // and answered with the error status.
    return run(name, args, guard);
  } catch (const Failure& f) {
    return errorReply(f.status, f.msg);
  } catch (const std::exception& e) {
    log::logf("%s: %v\n%s", name, e.what(), platform::stackTrace());
    return errorReply(kStatusError, e.what());
  } catch (...) {
    std::string what = "unknown fault";
    log::logf("%s: %v\n%s", name, what, platform::stackTrace());
    return errorReply(kStatusError, what);
  }
}

Reply Dispatcher::run(std::string_view name, const std::vector<JsonRef>& args, const CallGuard& guard) {
  // Batch is handled before the table lookup, so it needs no table entry and no argument count.
  if (name == "Batch") return batch(args, guard);

  const Action* a = table_.find(name);
  if (!a) return errorReply(kStatusError, fmt("unknown action %q", name));
  // The count must match exactly: this level has no optional arguments.
  if (args.size() != a->params.size())
    return errorReply(kStatusError, fmt("%s takes %d arguments, got %d", name, a->params.size(), args.size()));

  std::vector<std::any> values(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    // Each decoder turns one JSON argument into its typed value; the first failure is reported
    // with its 1-based position.
    if (auto st = a->decoders[i](args[i], values[i]); !st)
      return errorReply(kStatusError, fmt("%s argument %d: %v", name, i + 1, st.error()));
  }

  if (name == "SendTimeout" || name == "Post") {
    // Positions 0, 1 and 2 are the target window, the message and wparam; a missing or non-integer
    // message counts as 0, which the rule refuses.
    auto msg = values.size() > 1 ? unsignedOf(values[1]) : std::nullopt;
    auto wparam = values.size() > 2 ? unsignedOf(values[2]) : std::nullopt;
    auto target = values.empty() ? std::nullopt : unsignedOf(values[0]);
    // Read only when the rule asks for it; empty when className is unset or the target is not an
    // integer.
    auto cls = [&]() -> std::string {
      const Desktop& d = desktop();
      return d.className && target ? d.className(Win(static_cast<Word>(*target))) : std::string();
    };
    std::uint64_t m = msg.value_or(0);
    // The range test is needed because the cast keeps only the low 32 bits: a message of
    // 0x100000010 would otherwise pass as 0x0010.
    if (!messageAllowed(name, static_cast<std::uint32_t>(m), static_cast<Word>(wparam.value_or(0)), cls) ||
        m > UINT32_MAX)
      return errorReply(kStatusRefused, fmt("policy: message 0x%04X is not allowed", m));
  }

  if (guard) {
    if (auto refusal = guard(GuardQuery{std::string(name), a, &values})) {
      std::string text = "policy: " + *refusal;
      // An entry without errorLast gets the refused status. One with errorLast answers as if it
      // ran: the zero value of each zeros entry but the last, then the policy text. With three
      // zeros entries that is two zero values and the text, which failedResult then treats as a
      // failure.
      if (!a->errorLast) return errorReply(kStatusRefused, text);
      Reply r;
      for (size_t i = 0; i + 1 < a->zeros.size(); ++i) {
        std::string z;
        a->zeros[i](z);
        r.results.push_back(std::move(z));
      }
      r.results.push_back(jsonString(text));
      return r;
    }
  }

  std::vector<std::any> results = a->run(values);
  // When the number of results differs from the number of encoders, the call is answered with an
  // error and nothing is encoded.
  if (results.size() != a->encoders.size())
    return errorReply(kStatusError, fmt("%s result: %d results, want %d", name, results.size(), a->encoders.size()));
  // The filters work on the typed results, before encoding.
  if (a->chain) filterChain(*a, results, guard);
  if (a->list) filterList(results, guard);

  Reply r;
  r.results.reserve(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    std::string out;
    if (auto st = a->encoders[i](out, results[i]); !st)
      return errorReply(kStatusError, fmt("%s result: %v", name, st.error()));
    r.results.push_back(std::move(out));
  }
  return r;
}

const Action& Dispatcher::entryOr(std::string_view name, const Action& fallback) const {
  const Action* a = table_.find(name);
  return a ? *a : fallback;
}

void Dispatcher::filterChain(const Action& a, std::vector<std::any>& results, const CallGuard& guard) {
  if (results.empty()) return;
  auto* chain = std::any_cast<std::vector<WinInfo>>(&results.back());
  if (!chain) return;
  // Fallback entries for a table without Info or ControlText, built once.
  static const Action infoShape = windowShape("Info");
  static const Action textShape = windowShape("ControlText");
  if (guard) {
    const Action& info = entryOr("Info", infoShape);
    // The chain is cut at the first window the guard refuses, dropping it and every window after
    // it: [a, b, c] with b refused becomes [a].
    for (size_t i = 0; i < chain->size(); ++i) {
      std::vector<std::any> one{(*chain)[i].h};
      if (guard(GuardQuery{"Info", &info, &one})) {
        chain->resize(i);
        break;
      }
    }
  }
  // Only the first window gets text, and only when the guard allows ControlText on it (with no
  // guard it is allowed) and quickText is set; textOK records whether the read was complete.
  if (a.text && !chain->empty()) {
    WinInfo& first = chain->front();
    bool allowed = true;
    if (guard) {
      std::vector<std::any> one{first.h};
      allowed = !guard(GuardQuery{"ControlText", &entryOr("ControlText", textShape), &one});
    }
    const Desktop& d = desktop();
    if (allowed && d.quickText) {
      QuickText t = d.quickText(first.h);
      first.text = std::move(t.text);
      first.textOK = t.complete;
    }
  }
}

void Dispatcher::filterList(std::vector<std::any>& results, const CallGuard& guard) {
  if (!guard || results.empty()) return;
  auto* list = std::any_cast<std::vector<WinInfo>>(&results.back());
  if (!list) return;
  static const Action infoShape = windowShape("Info");
  const Action& info = entryOr("Info", infoShape);
  // Unlike the chain, each refused window is dropped on its own and the windows after it stay.
  std::erase_if(*list, [&](const WinInfo& w) {
    std::vector<std::any> one{w.h};
    return guard(GuardQuery{"Info", &info, &one}).has_value();
  });
}

Reply Dispatcher::batch(const std::vector<JsonRef>& args, const CallGuard& guard) {
  static const char kBadBatch[] = "Batch takes a list of calls";
  // Exactly one argument, a list or null; null has size 0 and gives the answer [].
  if (args.size() != 1) return errorReply(kStatusError, kBadBatch);
  JsonRef list = args[0];
  if (!list.isNull() && list.kind() != JsonRef::Kind::kArray) return errorReply(kStatusError, kBadBatch);
  std::vector<CallView> calls;
  size_t n = list.size();
  calls.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Every element is decoded before any runs, so one bad element refuses the whole batch with
    // nothing done.
    auto c = decodeCall(list.at(i));
    if (!c) return errorReply(kStatusError, kBadBatch);
    calls.push_back(std::move(*c));
  }

  std::string replies = "[";
  for (size_t i = 0; i < calls.size(); ++i) {
    // A nested Batch gets an error reply, which counts as a failure and ends the batch.
    Reply r = calls[i].name == "Batch" ? errorReply(kStatusError, "a batch inside a batch")
                                       : dispatch(calls[i].name, calls[i].args, guard);
    if (i) replies += ',';
    replies += encodeReply(r);
    // A failure is a status or a non-empty error-last result; its reply stays as the last element
    // and the calls after it never run.
    bool failed = !r.status.empty() || failedResult(calls[i].name, r.results);
    if (failed) {
      // A batch broken off between a key's down and up must leave no
      // modifier held.
      if (i + 1 < calls.size()) releaseModifiers();
      break;
    }
  }
  replies += ']';
  Reply out;
  // The whole batch is a single result: the JSON list of element replies, e.g.
  // [{"r":[1]},{"s":"error","m":"..."}].
  out.results.push_back(std::move(replies));
  return out;
}

bool Dispatcher::failedResult(std::string_view name, const std::vector<std::string>& results) const {
  const Action* a = table_.find(name);
  if (!a || !a->errorLast || results.empty()) return false;
  // An error-last result counts as failed unless its encoded text is exactly the empty JSON
  // string.
  return results.back() != "\"\"";
}

std::vector<Word> argWindows(const Action& action, const std::vector<std::any>& args) {
  std::vector<Word> out;
  for (int pos : action.win) {
    // Negative or out-of-range positions and non-integer values are skipped, so the list may be
    // shorter than action.win.
    if (pos < 0 || static_cast<size_t>(pos) >= args.size()) continue;
    if (auto v = unsignedOf(args[static_cast<size_t>(pos)])) out.push_back(static_cast<Word>(*v));
  }
  return out;
}

std::optional<std::uint64_t> unsignedOf(const std::any& v) {
  if (auto p = std::any_cast<Win>(&v)) return p->h;
  if (auto p = std::any_cast<std::uint64_t>(&v)) return *p;
  if (auto p = std::any_cast<std::uint32_t>(&v)) return *p;
  if (auto p = std::any_cast<std::uint16_t>(&v)) return *p;
  if (auto p = std::any_cast<std::uint8_t>(&v)) return *p;
  if (auto p = std::any_cast<unsigned long>(&v)) return *p;
  if (auto p = std::any_cast<unsigned long long>(&v)) return *p;
  // A negative int32 is read through its 32-bit pattern, so -1 gives 4294967295, while a negative
  // int64 -1 gives 18446744073709551615.
  if (auto p = std::any_cast<std::int32_t>(&v)) return static_cast<std::uint64_t>(static_cast<std::uint32_t>(*p));
  if (auto p = std::any_cast<std::int64_t>(&v)) return static_cast<std::uint64_t>(*p);
  return std::nullopt;
}

}  // namespace orvik
