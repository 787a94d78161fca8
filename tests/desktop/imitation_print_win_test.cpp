// The imitation program draws itself on WM_PRINT: its frame, background and
// controls, as the screen shows them. Wine carries no WM_PRINT to another
// process (a DC means nothing outside the process that made it), so the
// picture is asked of the program itself, which calls PrintWindow as the
// agent's capture does; where the agent's own capture draws (Windows), it
// must give the same picture.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "desktop/imitation_win.h"
#include "desktop/input_calls.h"
#include "platform/win/text_win.h"

namespace orvik::desk {
namespace {

using test::Imitation;
constexpr UINT kPrintSelf = WM_APP + 0x50;

struct Picture {
  int w = 0, h = 0;
  std::string bgra;
  // 0xRRGGBB, as COLORREF's channels read.
  unsigned rgb(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(&bgra[(static_cast<size_t>(y) * w + x) * 4]);
    return (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
  }
};

unsigned sysRGB(int index) {
  COLORREF c = GetSysColor(index);
  return (unsigned(GetRValue(c)) << 16) | (unsigned(GetGValue(c)) << 8) | GetBValue(c);
}

bool dark(unsigned rgb) { return ((rgb >> 16) & 255) < 100 && ((rgb >> 8) & 255) < 100 && (rgb & 255) < 100; }

class ImitationPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
    ASSERT_TRUE(app.start()) << app.error;
  }

  // The program's own PrintWindow picture of `h`.
  Picture printed(Win h) {
    size_t before = app.log().size();
    PostMessageW(reinterpret_cast<HWND>(app.win("main").h), kPrintSelf, static_cast<WPARAM>(h.h), 0);
    Picture pic;
    std::string line;
    for (int i = 0; i < 250 && line.empty(); ++i) {
      std::string log = app.log();
      size_t at = log.find("printed ", before);
      if (at != std::string::npos && log.find('\n', at) != std::string::npos)
        line = log.substr(at + 8, log.find('\n', at) - at - 8);
      else
        Sleep(20);
    }
    if (line.empty()) return pic;
    char path[1024] = "";
    if (std::sscanf(line.c_str(), "%d %d %1023[^\r\n]", &pic.w, &pic.h, path) != 3) return pic;
    std::wstring file = platform::toWide(path);
    if (FILE* f = _wfopen(file.c_str(), L"rb")) {
      int w = 0, ht = 0;
      if (std::fscanf(f, "%d %d", &w, &ht) == 2 && std::fgetc(f) == '\n' && w == pic.w && ht == pic.h) {
        pic.bgra.resize(static_cast<size_t>(w) * ht * 4);
        pic.bgra.resize(std::fread(pic.bgra.data(), 1, pic.bgra.size(), f));
      }
      std::fclose(f);
    }
    DeleteFileW(file.c_str());
    return pic;
  }

  // Where the client area's (x, y) lies in a picture of the window.
  POINT inWindow(Win h, int x, int y) {
    RECT r;
    GetWindowRect(reinterpret_cast<HWND>(h.h), &r);
    POINT p{x, y};
    ClientToScreen(reinterpret_cast<HWND>(h.h), &p);
    return {p.x - r.left, p.y - r.top};
  }
  // Whether a rectangle of the client area holds a dark (text) pixel.
  bool darkIn(const Picture& pic, Win h, RECT client) {
    POINT a = inWindow(h, client.left, client.top), b = inWindow(h, client.right, client.bottom);
    for (int y = a.y; y < b.y; ++y)
      for (int x = a.x; x < b.x; ++x)
        if (dark(pic.rgb(x, y))) return true;
    return false;
  }

  Imitation app;
};

TEST_F(ImitationPrint, MainWindowShowsItsFrameBackgroundAndControls) {
  Win main = app.win("main");
  RECT wr;
  GetWindowRect(reinterpret_cast<HWND>(main.h), &wr);
  Picture pic = printed(main);
  ASSERT_EQ(pic.w, wr.right - wr.left);
  ASSERT_EQ(pic.h, wr.bottom - wr.top);
  ASSERT_EQ(pic.bgra.size(), static_cast<size_t>(pic.w) * pic.h * 4);

  std::set<unsigned> colours;
  for (int y = 0; y < pic.h; y += 3)
    for (int x = 0; x < pic.w; x += 3) colours.insert(pic.rgb(x, y));
  EXPECT_GT(colours.size(), 5u) << "a picture of few colours";

  auto at = [&](int x, int y) {
    POINT p = inWindow(main, x, y);
    return pic.rgb(p.x, p.y);
  };
  // The caption above the client area, with the window's text.
  POINT top = inWindow(main, 0, 0);
  ASSERT_GT(top.y, 4);
  EXPECT_EQ(pic.rgb(pic.w / 2, top.y - 3), sysRGB(COLOR_ACTIVECAPTION));
  bool captionText = false;
  for (int x = top.x; x < top.x + 300 && !captionText; ++x)
    for (int y = 1; y < top.y; ++y) captionText |= pic.rgb(x, y) == sysRGB(COLOR_CAPTIONTEXT);
  EXPECT_TRUE(captionText);
  // The background, and the controls at their places: the edit ("edit", at
  // 10,10 200x24) white inside a border with its text, the list box's items,
  // the push button's caption, the group box's title.
  EXPECT_EQ(at(800, 420), sysRGB(COLOR_BTNFACE));
  EXPECT_EQ(at(200, 22), sysRGB(COLOR_WINDOW));
  EXPECT_EQ(at(10, 22), sysRGB(COLOR_WINDOWFRAME));
  EXPECT_TRUE(darkIn(pic, main, {13, 13, 120, 31}));
  EXPECT_FALSE(darkIn(pic, main, {175, 13, 205, 31}));
  EXPECT_EQ(at(570, 100), sysRGB(COLOR_WINDOW));
  EXPECT_TRUE(darkIn(pic, main, {433, 12, 520, 28}));
  EXPECT_TRUE(darkIn(pic, main, {20, 385, 100, 405}));
  EXPECT_TRUE(darkIn(pic, main, {15, 200, 70, 215}));

  // The screen shows the same client area (the program's own painting).
  HDC screen = GetDC(nullptr);
  int same = 0, all = 0;
  for (int y = 0; y < 400; y += 7)
    for (int x = 0; x < 600; x += 7) {
      POINT p{x, y};
      ClientToScreen(reinterpret_cast<HWND>(main.h), &p);
      COLORREF c = GetPixel(screen, p.x, p.y);
      unsigned onScreen = (unsigned(GetRValue(c)) << 16) | (unsigned(GetGValue(c)) << 8) | GetBValue(c);
      same += onScreen == at(x, y);
      ++all;
    }
  ReleaseDC(nullptr, screen);
  EXPECT_GT(same * 100, all * 95) << same << " of " << all << " pixels as on the screen";

  // The agent's capture: where Windows lets the window draw into the
  // agent's bitmap, the same picture; Wine leaves it black.
  Image agent = capture().captureOrScreen(main);
  ASSERT_EQ(agent.width, pic.w);
  bool drawn = false;
  for (size_t i = 0; i < agent.pix.size() && !drawn; i += 4) drawn = agent.pix[i] || agent.pix[i + 1] || agent.pix[i + 2];
  if (drawn) {
    POINT p = inWindow(main, 200, 22);
    const std::uint8_t* px = &agent.pix[(static_cast<size_t>(p.y) * agent.width + p.x) * 4];
    EXPECT_EQ((unsigned(px[0]) << 16) | (unsigned(px[1]) << 8) | px[2], sysRGB(COLOR_WINDOW));
  }
}

TEST_F(ImitationPrint, ControlsAndWindowsOfAnotherThreadPrintAlone) {
  // The edit alone: its border, white inside, its text.
  Win edit = app.win("edit");
  Picture e = printed(edit);
  ASSERT_EQ(e.w, 200);
  ASSERT_EQ(e.h, 24);
  ASSERT_EQ(e.bgra.size(), 200u * 24 * 4);
  EXPECT_EQ(e.rgb(0, 12), sysRGB(COLOR_WINDOWFRAME));
  EXPECT_EQ(e.rgb(190, 12), sysRGB(COLOR_WINDOW));
  bool text = false;
  for (int x = 3; x < 100; ++x) text |= dark(e.rgb(x, 12));
  EXPECT_TRUE(text);

  // The panel of the second UI thread: its background (its border is the
  // theme's, which Wine draws in its own shade).
  Picture b = printed(app.win("block"));
  ASSERT_EQ(b.w, 200);
  ASSERT_EQ(b.bgra.size(), 200u * 30 * 4);
  EXPECT_EQ(b.rgb(100, 15), sysRGB(COLOR_BTNFACE));
}

}  // namespace
}  // namespace orvik::desk
