// Links read before they are followed, in the Windows build. Which targets
// count as network paths is judged on the texts links hold. Under Wine a
// Unix link in the prefix's drive stands for a Windows link: a local one is
// still followed through the walk, while one to "//server/..." dangles
// (Wine cannot show it as a link), so only "it is not opened" can be seen
// for it here.
#include <windows.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "platform/file_handles.h"
#include "platform/file_search.h"
#include "platform/win/network_links.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

const std::string kLinks = "C:\\orvik-files\\netlinks";

bool netLinksReady() { return GetFileAttributesW(L"C:\\orvik-files\\netlinks") != INVALID_FILE_ATTRIBUTES; }

TEST(NetworkLinksWin, TargetsOnTheNetwork) {
  struct Case {
    const wchar_t* target;
    bool network;
  } cases[] = {
      {L"\\??\\UNC\\fileserver\\share\\a.pdf", true},
      {L"\\??\\unc\\fileserver\\share", true},
      {L"\\\\fileserver\\share", true},
      {L"\\DosDevices\\UNC\\fileserver\\share", true},
      {L"\\GLOBAL??\\UNC\\fileserver\\share", true},
      {L"\\Device\\Mup\\fileserver\\share", true},
      {L"\\Device\\LanmanRedirector\\fileserver\\share", true},
      {L"\\??\\GLOBALROOT\\Device\\Mup\\fileserver\\share", true},
      {L"\\??\\pipe\\x", true},  // a device's name: nothing says it stays here
      {L"\\??\\C:\\Users\\eva\\Documents", false},
      {L"\\\\?\\C:\\Users", false},
      {L"\\Device\\HarddiskVolume2\\Users", false},
      {L"\\??\\GLOBALROOT\\Device\\HarddiskVolume2\\Users", false},
      {L"..\\docs\\a.pdf", false},
      {L"a.pdf", false},
      {L"\\Users\\eva", false},  // from the root of the link's own drive
  };
  for (const auto& c : cases) EXPECT_EQ(linkLeadsToNetwork(c.target), c.network) << toUtf8(c.target);
}

TEST(NetworkLinksWin, LinksInThePrefixDrive) {
  if (!netLinksReady()) GTEST_SKIP() << "no network links in this prefix (tests/wine/file_layout.sh)";
  auto& fs = systemFileHandles();
  for (const char* rel : {"\\unc.pdf", "\\share\\a.pdf", "\\hop.pdf"}) {
    EXPECT_FALSE(fs.open(kLinks + rel, OpenFor::read)) << rel;
    EXPECT_FALSE(systemFiles().finalPath(kLinks + rel)) << rel;
  }
  // A local link is walked and followed as before.
  auto doc = fs.open(kLinks + "\\docs\\invoice.pdf", OpenFor::read);
  ASSERT_TRUE(doc) << doc.error().message;
  auto final = (*doc)->finalPath();
  ASSERT_TRUE(final) << final.error().message;
  EXPECT_EQ(*final, "C:\\orvik-files\\docs\\invoice.pdf");
  auto resolved = systemFiles().finalPath(kLinks + "\\docs\\invoice.pdf");
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(*resolved, "C:\\orvik-files\\docs\\invoice.pdf");
}

}  // namespace
}  // namespace orvik::platform
