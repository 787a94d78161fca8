// The real Windows sources of the device description. Under Wine the WMI
// values are placeholders, so this checks that everything runs and gives
// well-formed answers, not the values themselves.
#include <gtest/gtest.h>

#include "identity/device_description.h"
#include "identity/p256.h"
#include "platform/machine_facts.h"

namespace orvik {
namespace {

TEST(MachineFactsWin, TokenRegistryAndName) {
  auto sid = platform::processUserSid();
  ASSERT_TRUE(sid);
  EXPECT_EQ(sid->rfind("S-1-5-", 0), 0u) << *sid;
  auto guid = platform::machineGuid();
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->size(), 36u) << *guid;
  EXPECT_FALSE(platform::windowsEdition().empty());
  EXPECT_FALSE(platform::hostName().empty());
  (void)platform::remoteSession();
}

TEST(MachineFactsWin, WmiQueriesRun) {
  auto wmi = platform::Wmi::connect();
  ASSERT_TRUE(wmi) << wmi.error().message;
  auto bios = (*wmi)->query("SELECT SerialNumber FROM Win32_BIOS", "SerialNumber");
  ASSERT_TRUE(bios) << bios.error().message;
  ASSERT_FALSE(bios->empty());
  ASSERT_TRUE((*bios)[0]);
  EXPECT_FALSE((*bios)[0]->empty());
  auto bad = (*wmi)->query("SELECT Nothing FROM NoSuchClass", "Nothing");
  if (bad) {
    EXPECT_TRUE(bad->empty());
  }

  WmiFacts facts = wmiIDs();
  EXPECT_NE(facts.manufacturerModel, " ");
  for (const auto& [k, v] : facts.ids) EXPECT_FALSE(junkSerial(v)) << k;
}

TEST(MachineFactsWin, IdentityOfThisComputer) {
  auto key = SoftwareP256::generate();
  ASSERT_TRUE(key);
  Device d = identity(**key, {"C:\\x\\Pohoda.exe"});
  EXPECT_EQ(d.key.size(), 91u);
  EXPECT_EQ(d.ids.count("sid"), 1u);
  EXPECT_EQ(d.ids.count("machineGuid"), 1u);
  EXPECT_FALSE(d.computer.empty());
  EXPECT_FALSE(d.windows.empty());
}

}  // namespace
}  // namespace orvik
