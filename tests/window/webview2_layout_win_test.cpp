// The hand-declared WebView2 interfaces against a fake controller and core
// view whose tables record the position of every method called.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "platform/win/webview2_view.h"
#include "window/app_window.h"

namespace orvik::platform {
namespace {

// Stands in for a COM object: its first field is where a caller looks for the method table, so a
// pointer to it can be cast to a WebView2 interface pointer, and every method call lands in a slot
// function.
struct FakeObject {
  void** vtable;
  std::vector<int>* calls;
  // The only position that answers E_FAIL; -1 lets every call succeed.
  int failSlot;
  FakeObject* core;  // what get_CoreWebView2 gives (the controller's only)
};

// Entry N of the table is this function instantiated at N, so each call records the table position
// the caller used.
template <int N>
HRESULT STDMETHODCALLTYPE slot(FakeObject* self, void* a, void* b) {
  self->calls->push_back(N);
  if (N == self->failSlot) return E_FAIL;
  // Only position 25 writes an out-value, and only while core is set; the last case clears core,
  // so nothing is written there.
  if (N == 25 && self->core) *static_cast<FakeObject**>(a) = self->core;  // the controller's get_CoreWebView2
  return S_OK;
}

template <int... N>
std::array<void*, sizeof...(N)> table(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<void*>(&slot<N>)...};
}

TEST(WebView2Layout, RegistrationsUseThePublishedPositions) {
  // Both fakes share one 64-entry table, so only their call lists tell them apart.
  auto slots = table(std::make_integer_sequence<int, 64>());
  std::vector<int> controllerCalls, coreCalls;
  FakeObject core{slots.data(), &coreCalls, -1, nullptr};
  FakeObject controller{slots.data(), &controllerCalls, -1, &core};
  {
    auto view = webView2WithController(reinterpret_cast<wv2::ICoreWebView2Controller*>(&controller));
    ASSERT_TRUE(window::limitNavigation(*view, "https://srv.example"));
    // The core is reached through the controller, and limitNavigation then makes exactly these
    // three calls on it.
    EXPECT_EQ(coreCalls, (std::vector<int>{7, 17, 44}));
    coreCalls.clear();
    controllerCalls.clear();
    ASSERT_TRUE(view->navigate("https://srv.example/app"));
    ASSERT_TRUE(view->navigateToString("<p>x</p>"));
    ASSERT_TRUE(view->addScriptOnDocumentCreated("1"));
    EXPECT_EQ(coreCalls, (std::vector<int>{5, 6, 27}));
    view->setVisible(true);
    view->setBounds({0, 0, 10, 10});
    view->focus();
    view->parentMoved();
    EXPECT_EQ(controllerCalls, (std::vector<int>{4, 6, 12, 23}));
  }

  // From here the core fails at position 17, the second of the three, and the message carries that
  // position and the HRESULT in hex.
  core.failSlot = 17;
  coreCalls.clear();
  auto view = webView2WithController(reinterpret_cast<wv2::ICoreWebView2Controller*>(&controller));
  auto st = window::limitNavigation(*view, "https://srv.example");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "WebView2 event 17: 0x80004005");

  controller.failSlot = 25;
  controller.core = nullptr;
  auto view2 = webView2WithController(reinterpret_cast<wv2::ICoreWebView2Controller*>(&controller));
  auto st2 = window::limitNavigation(*view2, "https://srv.example");
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().message, "get_CoreWebView2 0x80004005");
}

}  // namespace
}  // namespace orvik::platform
