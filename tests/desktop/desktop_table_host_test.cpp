/*
 * Checks that the call table built at startup registers the window, process and session operations
 * by name. On a host with no answering window, the executor fails the control-text read and the
 * own-session read as unverified. Pinning processes comes back without an error.
 */
#include <gtest/gtest.h>

#include "calls/executor.h"
#include "startup/call_table.h"

namespace orvik {
namespace {

TEST(DesktopTable, HoldsTheWindowAndProcessOperations) {
  CallTable t = buildCallTable();
  for (const char* name :
       {"Info", "ChildInfos", "TopWindowInfos", "IsUnicode", "TopChild", "WindowAtPoint", "ControlText",
        "Responsive", "ListBoxText", "ListBoxTexts", "Scroll", "SendTimeout", "Post", "SetControlText",
        "SessionProcesses", "PinProcesses", "CloseExportView", "ReleaseProcesses", "ProcessImage", "StartProcess",
        "MySession", "DesktopSession", "VersionLanguage", "UninstallEntries", "RegistryInt", "PointChain"})
    EXPECT_NE(t.find(name), nullptr) << name;
  // The Info entry's win list must hold exactly the argument index 0.
  EXPECT_EQ(t.find("Info")->win, std::vector<int>{0});

  // On the host no window answers: the text read fails as unverified, and
  // the session cannot be read.
  Executor ex(std::move(t));
  EXPECT_NE(ex.doJSON(R"({"n":"ControlText","a":[5]})", {}).find("value is unverified"), std::string::npos);
  EXPECT_NE(ex.doJSON(R"({"n":"MySession"})", {}).find("running state is unverified"), std::string::npos);
  // The single argument is itself a list of two process ids.
  std::string pin = ex.doJSON(R"({"n":"PinProcesses","a":[[1,2]]})", {});
  EXPECT_EQ(pin.find("error"), std::string::npos) << pin;
}

}  // namespace
}  // namespace orvik
