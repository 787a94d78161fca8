/*
 * Covers how a device describes itself: which serial strings count as junk, which maker strings
 * look virtual, and how WMI answers become IDs. It also checks how an identity is put together and
 * how a server URL becomes an origin and a local address. WMI, the machine sources and the dialer
 * are all passed in as functions. So these checks read nothing from the real machine except the
 * loopback case at the end.
 */
#include "identity/device_description.h"

#include <gtest/gtest.h>

#include <map>

#include "identity/p256.h"

namespace orvik {
namespace {

TEST(DeviceDescription, JunkSerials) {
  // Each pair is a value and whether it should count as junk. Blanks, repeated placeholder text
  // and all-zero or all-F identifiers are junk. Surrounding spaces alone do not make a real serial
  // junk.
  const std::pair<const char*, bool> cases[] = {
      {"To Be Filled By O.E.M.", true},
      {"0", true},
      {"None", true},
      {"Default string", true},
      {"Not Specified", true},
      {"System Serial Number", true},
      {"<nil>", true},
      {"0123456789ABC", true},
      {"", true},
      {"   ", true},
      {" . . ", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", true},
      {"ffff.ffff", true},
      {"WINEHDISK", false},
      {"  S3Z9NB0K123456  ", false},
      {"4C4C4544-0042-3510-8052-B3C04F4E4B32", false},
      {"0F", false},  // zeros and F mixed is a value
      {"PF1ABCDE", false},
  };
  for (const auto& [value, junk] : cases) EXPECT_EQ(junkSerial(value), junk) << value;
}

TEST(DeviceDescription, VirtualMachineWords) {
  EXPECT_TRUE(looksVirtual("VMware, Inc. VMware Virtual Platform"));
  EXPECT_TRUE(looksVirtual("QEMU Standard PC (Q35 + ICH9, 2009)"));
  EXPECT_TRUE(looksVirtual("Microsoft Corporation Virtual Machine"));
  EXPECT_TRUE(looksVirtual("innotek GmbH VirtualBox"));
  EXPECT_TRUE(looksVirtual("Xen HVM domU"));
  EXPECT_FALSE(looksVirtual("Dell Inc. Latitude 7420"));
  EXPECT_FALSE(looksVirtual("The Wine Project Wine"));
  EXPECT_FALSE(looksVirtual(" "));
}

// A fake WMI: answers per query text; a missing query fails.
WmiQuery fakeWmi(std::map<std::string, std::vector<std::optional<std::string>>> answers,
                 std::vector<std::string>* asked = nullptr) {
  // answers is copied into the lambda, so the map outlives this call. asked is optional; when
  // given, it logs each query as "query / property".
  return [answers, asked](const std::string& wql,
                          const std::string& property) -> Result<std::vector<std::optional<std::string>>> {
    if (asked) asked->push_back(wql + " / " + property);
    auto it = answers.find(wql);
    // A query absent from the map fails, the same path a WMI error would take.
    if (it == answers.end()) return fail("WMI: query failed");
    return it->second;
  };
}

TEST(DeviceDescription, WmiRules) {
  std::vector<std::string> asked;
  // UUID's blank first object is passed over and the next one trimmed, and the board and BIOS
  // values are junk. The disk's null first value is junk, and the second is never read. Only the
  // uuid survives.
  auto facts = wmiIDsFrom(fakeWmi(
      {
          {"SELECT UUID FROM Win32_ComputerSystemProduct", {std::string("  "), std::string(" 4C4C4544-0042 ")}},
          {"SELECT SerialNumber FROM Win32_BaseBoard", {std::string("To Be Filled By O.E.M.")}},
          {"SELECT SerialNumber FROM Win32_BIOS", {std::string("0")}},
          // A null first value reads "<nil>" and is junk; the second object is not reached.
          {"SELECT SerialNumber FROM Win32_DiskDrive WHERE Index = 0", {std::nullopt, std::string("XYZ")}},
          {"SELECT Manufacturer FROM Win32_ComputerSystem", {std::string("VMware, Inc.")}},
          {"SELECT Model FROM Win32_ComputerSystem", {std::string("VMware Virtual Platform")}},
      },
      &asked));
  EXPECT_EQ(facts.ids, (std::map<std::string, std::string>{{"uuid", "4C4C4544-0042"}}));
  // Maker and model are joined with one space.
  EXPECT_EQ(facts.manufacturerModel, "VMware, Inc. VMware Virtual Platform");
  // Queries are asked in a fixed order, UUID first and model last, with the selected column as the
  // property.
  EXPECT_EQ(asked.front(), "SELECT UUID FROM Win32_ComputerSystemProduct / UUID");
  EXPECT_EQ(asked.back(), "SELECT Model FROM Win32_ComputerSystem / Model");

  // The values Wine gives: only the disk's placeholder is not recognised as one.
  auto wine = wmiIDsFrom(fakeWmi({
      {"SELECT UUID FROM Win32_ComputerSystemProduct", {std::string("deaddead-dead-dead-dead-deaddeaddead")}},
      {"SELECT SerialNumber FROM Win32_BaseBoard", {std::string("None")}},
      {"SELECT SerialNumber FROM Win32_BIOS", {std::string("0")}},
      {"SELECT SerialNumber FROM Win32_DiskDrive WHERE Index = 0", {std::string("WINEHDISK")}},
      {"SELECT Manufacturer FROM Win32_ComputerSystem", {std::string("The Wine Project")}},
  }));
  // Here the uuid and disk values pass the junk filter, while the board and BIOS values do not.
  EXPECT_EQ(wine.ids, (std::map<std::string, std::string>{{"uuid", "deaddead-dead-dead-dead-deaddeaddead"},
                                                          {"disk", "WINEHDISK"}}));
  // The model query is missing from this map, so the join leaves a trailing space.
  EXPECT_EQ(wine.manufacturerModel, "The Wine Project ");

  // No query answers: nothing, and no crash.
  auto none = wmiIDsFrom(fakeWmi({}));
  EXPECT_TRUE(none.ids.empty());
  // With every query failing, both parts are empty and only the joining space remains.
  EXPECT_EQ(none.manufacturerModel, " ");
}

TEST(DeviceDescription, IdentityFromSources) {
  auto key = SoftwareP256::generate();
  ASSERT_TRUE(key);
  MachineSources src;
  src.userSid = [] { return std::optional<std::string>("S-1-5-21-1-2-3-1001"); };
  src.machineGuid = [] { return std::optional<std::string>("6f1c2a4e-0000-4000-8000-000000000001"); };
  src.windows = [] { return std::string("Windows 10 Pro 19045"); };
  src.hostName = [] { return std::string("DESK-7"); };
  src.userName = [] { return std::string("jana"); };
  src.remoteSession = [] { return true; };
  src.wmi = [] {
    WmiFacts f;
    f.ids = {{"bios", "PF1ABCDE"}};
    f.manufacturerModel = "QEMU Standard PC";
    return f;
  };
  // The sid, machine GUID and WMI ids are merged into one map. vm comes from the WMI maker and
  // model string, and the install paths pass through unchanged.
  Device d = identity(**key, {"C:\\POHODA\\Pohoda.exe"}, src);
  EXPECT_EQ(d.key, (*key)->publicKey());
  EXPECT_EQ(d.keyKind, "software");
  EXPECT_EQ(d.ids, (std::map<std::string, std::string>{{"sid", "S-1-5-21-1-2-3-1001"},
                                                       {"bios", "PF1ABCDE"},
                                                       {"machineGuid", "6f1c2a4e-0000-4000-8000-000000000001"}}));
  EXPECT_EQ(d.computer, "DESK-7");
  EXPECT_EQ(d.user, "jana");
  EXPECT_EQ(d.windows, "Windows 10 Pro 19045");
  EXPECT_TRUE(d.vm);
  EXPECT_TRUE(d.remote);
  EXPECT_EQ(d.installed, (std::vector<std::string>{"C:\\POHODA\\Pohoda.exe"}));

  // Nothing readable: the key and programs only.
  MachineSources empty;
  // Every source answers, but with nothing: no sid or GUID, empty strings, no remote session and
  // empty WMI facts.
  empty.userSid = empty.machineGuid = [] { return std::optional<std::string>(); };
  empty.windows = empty.hostName = empty.userName = [] { return std::string(); };
  empty.remoteSession = [] { return false; };
  empty.wmi = [] { return WmiFacts{}; };
  Device bare = identity(**key, {}, empty);
  EXPECT_TRUE(bare.ids.empty());
  EXPECT_FALSE(bare.vm);
  EXPECT_EQ(bare.key.size(), 91u);
}

TEST(DeviceDescription, ServerOrigin) {
  // ws maps to http and wss to https. A port is dropped only when it is the default of its own
  // scheme, so ws on 443 and wss on 80 keep theirs. Hosts are lowercased, user info is dropped and
  // IPv6 is written in compressed lowercase. As in a browser, a backslash ends the host, host
  // percent escapes are decoded and short hex IPv4 becomes dotted decimal. Tabs, a backslash after
  // the scheme and port 0 give no origin.
  const std::pair<const char*, const char*> cases[] = {
      {"ws://Example.com:80/ws", "http://example.com"},
      {"wss://Srv.Example.COM:443/ws?x=1", "https://srv.example.com"},
      {"wss://srv.example.com/ws", "https://srv.example.com"},
      {"wss://srv.example.com:8443/ws", "https://srv.example.com:8443"},
      {"ws://srv.example.com:443/ws", "http://srv.example.com:443"},
      {"wss://srv.example.com:80/ws", "https://srv.example.com:80"},
      {"WSS://user:pw@Host/ws", "https://host"},
      {"wss://[2001:DB8::1]:443/ws", "https://[2001:db8::1]"},
      {"ws://[::1]:8080", "http://[::1]:8080"},
      {"wss://host:44x/ws", ""},
      {"wss://ho st/ws", ""},
      {"wss:///ws", ""},
      {"not a url", ""},
      {"", ""},
      {"wss://[::1/ws", ""},
      // Read as a browser reads the page's address.
      {"wss://evil.example\\@srv.example/ws", "https://evil.example"},
      {"wss://%73rv.example/ws", "https://srv.example"},
      {"ws://0x7f.1:8765/ws", "http://127.0.0.1:8765"},
      {"wss://[0:0::1]:0443/ws", "https://[::1]"},
      {"wss://srv.ex\tample/ws", ""},
      {"wss:\\\\srv.example/ws", ""},
      {"wss://srv.example:0/ws", ""},
  };
  // An empty result marks an address that yields no origin.
  for (const auto& [url, origin] : cases) EXPECT_EQ(serverOrigin(url), origin) << url;
}

TEST(DeviceDescription, LocalIPPortAndHost) {
  std::vector<std::string> dialed;
  // The fake dialer records each host and port it is given. It answers unreachable with nothing
  // and every other host with a fixed address.
  LocalAddressFn towards = [&](const std::string& host, std::uint16_t port) -> std::optional<std::string> {
    dialed.push_back(host + " " + std::to_string(port));
    if (host == "unreachable") return std::nullopt;
    return std::string("192.0.2.7");
  };
  EXPECT_EQ(localIP("wss://srv.example.com/ws", towards), "192.0.2.7");
  EXPECT_EQ(localIP("ws://srv.example.com/ws", towards), "192.0.2.7");
  EXPECT_EQ(localIP("wss://srv.example.com:8443/ws", towards), "192.0.2.7");
  EXPECT_EQ(localIP("wss://[2001:db8::5]/ws", towards), "192.0.2.7");
  EXPECT_EQ(localIP("wss://unreachable/ws", towards), "");
  EXPECT_EQ(localIP("wss:///ws", towards), "");
  // An empty host and a port past 65535 are refused before any dial, which is why dialed has seven
  // entries for nine calls.
  EXPECT_EQ(localIP("wss://host:70000/ws", towards), "");
  EXPECT_EQ(localIP("wss://evil.example\\@srv.example.com/ws", towards), "192.0.2.7");
  EXPECT_EQ(localIP("ws://0x7f.1/ws", towards), "192.0.2.7");
  // Ports default by scheme, 443 for wss and 80 for ws, and IPv6 brackets are removed. The
  // backslash case dials the host before the backslash, and the hex IPv4 form is dialed as dotted
  // decimal.
  EXPECT_EQ(dialed, (std::vector<std::string>{"srv.example.com 443", "srv.example.com 80", "srv.example.com 8443",
                                              "2001:db8::5 443", "unreachable 443", "evil.example 443",
                                              "127.0.0.1 80"}));
}

TEST(DeviceDescription, LocalIPOverLoopback) {
  // Without a fake the real dialer is used; toward loopback, the local address is the loopback
  // address itself.
  EXPECT_EQ(localIP("wss://127.0.0.1/ws"), "127.0.0.1");
  EXPECT_EQ(localIP("ws://127.0.0.1:9/ws"), "127.0.0.1");
  std::string v6 = localIP("wss://[::1]/ws");
  // Hosts without IPv6 loopback give an empty result, so the check is skipped rather than failed.
  if (v6.empty()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(v6, "::1");
}

}  // namespace
}  // namespace orvik
