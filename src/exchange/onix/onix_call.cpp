/*
 * Keeps one process-wide hook behind a mutex and routes every ONIXAPI call-table request through
 * it. setONIXAPIHook swaps the shared pointer under the lock. onixAPICall copies the pointer under
 * the lock and then calls the hook unlocked, so a hook replaced meanwhile stays alive until the
 * request using it returns.
 */
#include "exchange/onix/onix_call.h"

#include <memory>
#include <mutex>

namespace orvik::onix {
namespace {

std::mutex& hookMu() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const ONIXAPIHook>& hookSlot() {
  static std::shared_ptr<const ONIXAPIHook> slot;
  return slot;
}

}  // namespace

void setONIXAPIHook(ONIXAPIHook hook) {
  // An empty function is stored as null, so onixAPICall answers no_connection instead of invoking
  // an empty std::function.
  auto next = hook ? std::make_shared<const ONIXAPIHook>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> l(hookMu());
  hookSlot() = std::move(next);
}

ONIXAnswer onixAPICall(const std::string& method, const std::string& path, const Bytes& body,
                       const std::string& conn) {
  std::shared_ptr<const ONIXAPIHook> hook;
  {
    std::lock_guard<std::mutex> l(hookMu());
    hook = hookSlot();
  }
  // The request runs outside the lock: a sign-in may install a hook meanwhile.
  if (!hook) {
    ONIXAnswer a;
    a.err = "no_connection";
    return a;
  }
  return (*hook)(method, path, body, conn);
}

void addONIXAPIOperation(CallTable& t) {
  t.add("ONIXAPI", [](const std::string& method, const std::string& path, const Bytes& body, const std::string& conn) {
    return onixAPICall(method, path, body, conn);
  });
}

}  // namespace orvik::onix
