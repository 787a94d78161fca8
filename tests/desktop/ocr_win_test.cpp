// OCR through the Windows Runtime against the stand-in runtime
// (tools/ocr_standin), which the tests register in the prefix's registry for
// the four runtime classes while they run: the agent's own code from
// RoGetActivationFactory on, over pictures drawn here with GDI.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/format.h"
#include "desktop/bgra_image.h"
#include "desktop/ocr_calls.h"
#include "platform/com_apartment.h"
#include "platform/locale.h"
#include "platform/win/winrt_ocr_abi.h"

namespace orvik::desk {
namespace {

// Directory of the running test executable plus `name`; with no separator in the path,
// `find_last_of` gives npos, npos + 1 wraps to 0, and only `name` is returned.
std::wstring besideTests(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

// The runtime classes pointed at the stand-in for the object's life; what
// the registry held before is put back.
class OcrClassRegistration {
 public:
  // For each of the four classes, the key's prior state is read first, then DllPath is set to
  // `dll` and ActivationType to 0. `ok_` ends true only if every write succeeded.
  explicit OcrClassRegistration(const std::wstring& dll) {
    for (const wchar_t* name : {winrt::kOcrEngineClass, winrt::kLanguageClass, winrt::kSoftwareBitmapClass,
                                winrt::kCryptographicBufferClass}) {
      // The record is added before anything is written, so the destructor visits every class,
      // including one whose key could not be created.
      Saved& s = saved_.emplace_back();
      s.key = std::wstring(kRoot) + name;
      HKEY k = nullptr;
      // `existed` decides the undo: a key made here is deleted whole, while a key found here only
      // gets its two values put back.
      s.existed = RegOpenKeyExW(HKEY_LOCAL_MACHINE, s.key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS;
      if (s.existed) {
        s.path = readValue(k, L"DllPath", s.pathType, s.hadPath);
        s.activation = readValue(k, L"ActivationType", s.activationType, s.hadActivation);
        RegCloseKey(k);
      }
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, s.key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
          ERROR_SUCCESS)
        continue;
      DWORD inProcess = 0;
      // The byte count includes the terminating null, e.g. a 10-character path gives 22 bytes. `&&
      // ok_` comes last, so later classes are still written after an earlier failure, and that
      // failure is kept.
      ok_ = RegSetValueExW(k, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                           static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
            RegSetValueExW(k, L"ActivationType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&inProcess),
                           sizeof inProcess) == ERROR_SUCCESS &&
            ok_;
      RegCloseKey(k);
    }
  }
  ~OcrClassRegistration() {
    for (const Saved& s : saved_) {
      if (!s.existed) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, s.key.c_str());
        continue;
      }
      HKEY k = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, s.key.c_str(), 0, KEY_WRITE, &k) != ERROR_SUCCESS) continue;
      restore(k, L"DllPath", s.hadPath, s.pathType, s.path);
      restore(k, L"ActivationType", s.hadActivation, s.activationType, s.activation);
      RegCloseKey(k);
    }
  }
  // Copying is removed so the registry is restored exactly once.
  OcrClassRegistration(const OcrClassRegistration&) = delete;
  OcrClassRegistration& operator=(const OcrClassRegistration&) = delete;
  bool ok() const { return ok_; }

 private:
  // Class names are appended directly, so the trailing backslash is required.
  static constexpr const wchar_t* kRoot = L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\";
  // Prior state of one class key. The `had*` flags keep an absent value apart from an empty one,
  // so `restore` can delete it instead of writing zero bytes.
  struct Saved {
    std::wstring key;
    bool existed = false, hadPath = false, hadActivation = false;
    DWORD pathType = 0, activationType = 0;
    std::string path, activation;
  };
  // Two calls: the first, with no buffer, gets the type and size; the second reads that many raw
  // bytes. The bytes are kept untouched whatever the type, so a wide string round-trips unchanged.
  // A missing value gives an empty string and `had` false.
  static std::string readValue(HKEY k, const wchar_t* name, DWORD& type, bool& had) {
    DWORD size = 0;
    had = RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    std::string data(size, '\0');
    if (had) RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    return data;
  }
  // Writes the saved bytes back with their saved type, or deletes a value that did not exist
  // before.
  static void restore(HKEY k, const wchar_t* name, bool had, DWORD type, const std::string& data) {
    if (!had) {
      RegDeleteValueW(k, name);
      return;
    }
    RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  }
  std::vector<Saved> saved_;
  bool ok_ = true;
};

// The stand-in's settings and records, from the copy the runtime loads.
struct OcrStandinDll {
  HMODULE dll = nullptr;
  void (*languages)(const wchar_t*) = nullptr;
  void (*maxDimension)(std::uint32_t) = nullptr;
  void (*script)(const wchar_t*) = nullptr;
  void (*outcome)(int, HRESULT, DWORD) = nullptr;
  void (*failCall)(const wchar_t*, HRESULT) = nullptr;
  int (*log)(char*, int) = nullptr;
  void (*reset)() = nullptr;
  long (*live)() = nullptr;
  std::uint32_t (*pixel)(int, int) = nullptr;
  long long (*recognizeNs)() = nullptr;
  long long (*bufferNs)() = nullptr;

  // `GetProcAddress` returns a function pointer type, so the cast goes through `void*` to reach
  // `F`. Returns whether the export was found.
  template <class F>
  bool find(F& f, const char* name) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return f != nullptr;
  }
  bool load() {
    // The path is the one the registration writes. Within one process the loader maps one module
    // per path, so these setters and the classes the runtime activates share the same state.
    dll = LoadLibraryW(besideTests(L"ocr_standin.dll").c_str());
    // `&&` stops at the first missing export, leaving later pointers null; `load` then reports
    // false and every test skips.
    return dll && find(languages, "OcrStandinLanguages") && find(maxDimension, "OcrStandinMaxDimension") &&
           find(script, "OcrStandinScript") && find(outcome, "OcrStandinOutcome") &&
           find(failCall, "OcrStandinFail") && find(log, "OcrStandinLog") && find(reset, "OcrStandinReset") &&
           find(live, "OcrStandinLive") && find(pixel, "OcrStandinPixel") &&
           find(recognizeNs, "OcrStandinRecognizeNs") && find(bufferNs, "OcrStandinBufferNs");
  }
  // First call asks for the length; one byte is added for a terminator. The second call fills the
  // buffer, and the string is trimmed to the count it returns. E.g. a 40-character log gives a
  // buffer of 41, resized to 40.
  std::string calls() const {
    std::string out(static_cast<size_t>(log(nullptr, 0)) + 1, '\0');
    out.resize(static_cast<size_t>(log(out.data(), static_cast<int>(out.size()))));
    return out;
  }
  // Waits (at most 2 s) for the stand-in's own threads to let go.
  long liveAfterSettling() const {
    // 200 polls of 10 ms each. The final value is returned, so a nonzero result means objects were
    // still alive after 2 s.
    for (int i = 0; i < 200 && live() != 0; ++i) Sleep(10);
    return live();
  }
};

// A function-local static, so the suite setup and every test share one loaded module; it is never
// freed.
OcrStandinDll& ocrStandin() {
  static OcrStandinDll s;
  return s;
}

// Runs `f` on a thread of its own with COM as the executor's thread has it.
void onComThread(const std::function<void()>& f) {
  // `f` is captured by reference; this is only valid because the thread is joined before
  // returning. The apartment lives exactly as long as `f` runs.
  std::thread([&f] {
    platform::ComApartment com;
    f();
  }).join();
}

// Gives an empty error the text "<nil>", so case tables can compare plain strings.
std::string errorText(const ErrorValue& e) { return e ? e->message : "<nil>"; }

// White picture with black Tahoma lines, and where each word was drawn.
struct DrawnText {
  Image image;
  std::vector<std::vector<RECT>> words;  // per line, per word
};

DrawnText drawLines(int width, int height, const std::vector<std::wstring>& lines) {
  DrawnText out;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down. Row 0 is then the top row, matching the `width * 4`
  // stride passed to `bgraImage`.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBmp = SelectObject(dc, bmp);
  // Character height of 28 px. Non-antialiased drawing keeps every pixel either pure black or pure
  // white.
  HFONT font = CreateFontW(-28, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0,
                           L"Tahoma");
  HGDIOBJ oldFont = SelectObject(dc, font);
  RECT all{0, 0, width, height};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  // Lines start at (30, 20), and each next line goes two text heights lower, leaving one empty
  // line-height between them.
  int y = 20;
  for (const auto& line : lines) {
    const int x = 30;
    TextOutW(dc, x, y, line.c_str(), static_cast<int>(line.size()));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    auto& rects = out.words.emplace_back();
    size_t p = 0;
    // Splits on single spaces. A word's box runs from the width of the text before it to the width
    // through its end. E.g. in "ab cd", "cd" spans extent("ab ") to extent("ab cd"). Two spaces in
    // a row give a zero-width box.
    while (p < line.size()) {
      size_t q = line.find(L' ', p);
      if (q == std::wstring::npos) q = line.size();
      SIZE before{}, through{};
      GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(p), &before);
      GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(q), &through);
      rects.push_back(RECT{x + before.cx, y, x + through.cx, y + tm.tmHeight});
      p = q + 1;
    }
    y += tm.tmHeight * 2;
  }
  // Pending GDI drawing must finish before the DIB bits are copied out.
  GdiFlush();
  out.image = bgraImage(static_cast<const std::uint8_t*>(bits), width, height, static_cast<size_t>(width) * 4);
  // Objects are deselected first, since GDI objects still selected into a DC are not deleted.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBmp);
  DeleteObject(font);
  DeleteObject(bmp);
  DeleteDC(dc);
  return out;
}

class OcrStandinRuntime : public ::testing::Test {
 protected:
  // Loaded once per suite; a missing DLL makes every test skip instead of fail.
  static void SetUpTestSuite() { loaded_ = ocrStandin().load(); }

  void SetUp() override {
    if (!loaded_) GTEST_SKIP() << "the OCR stand-in is not built (ocr_standin.dll beside the tests)";
    // A fresh registration per test; it is undone in TearDown, so no registry change outlives a
    // test.
    registration_ = std::make_unique<OcrClassRegistration>(besideTests(L"ocr_standin.dll"));
    ASSERT_TRUE(registration_->ok());
    ocrStandin().reset();
  }
  void TearDown() override {
    registration_.reset();
    if (loaded_) ocrStandin().reset();
  }

  // One read with a runtime of its own, made and ended on a COM thread.
  std::tuple<std::vector<OCRLine>, ErrorValue> readOnce(const Image& im, const std::string& language,
                                                        std::chrono::milliseconds timeout = kOcrTimeout,
                                                        std::int32_t originX = 0, std::int32_t originY = 0) {
    // A new port and `Ocr` on every call, so no factory or engine carries over between reads.
    // `originX`/`originY` are added to every word box.
    std::tuple<std::vector<OCRLine>, ErrorValue> out;
    onComThread([&] {
      auto port = platform::newOcrPort();
      Ocr ocr(*port);
      out = ocr.read(im, language, originX, originY, timeout);
    });
    return out;
  }

  static inline bool loaded_ = false;
  std::unique_ptr<OcrClassRegistration> registration_;
};

TEST_F(OcrStandinRuntime, DrawnTextComesBackAsLinesAndWordsLyingOnTheInk) {
  const std::vector<std::wstring> text = {L"Faktura číslo 2024001", L"Celkem k úhradě 1 234,50 Kč"};
  DrawnText drawn = drawLines(640, 160, text);
  ocrStandin().languages(L"cs");
  ocrStandin().script(L"Faktura číslo 2024001\nCelkem k úhradě 1 234,50 Kč");
  // Transparent pixels are read as if opaque.
  for (size_t i = 3; i < drawn.image.pix.size(); i += 8) drawn.image.pix[i] = 0;

  // Cut from a larger picture at (100, 50): the rectangles are given there.
  auto [lines, err] = readOnce(drawn.image, "cs", kOcrTimeout, 100, 50);
  ASSERT_FALSE(err) << err->message;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Faktura číslo 2024001");
  EXPECT_EQ(lines[1].text, "Celkem k úhradě 1 234,50 Kč");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string found;
    for (const auto& w : lines[i].words) found += fmt(" %s@%d,%d,%d,%d", w.text, w.x, w.y, w.w, w.h);
    ASSERT_EQ(lines[i].words.size(), drawn.words[i].size()) << found;
    for (size_t j = 0; j < lines[i].words.size(); ++j) {
      const OCRWord& w = lines[i].words[j];
      const RECT& r = drawn.words[i][j];
      SCOPED_TRACE(w.text);
      EXPECT_GT(w.w, 0);
      EXPECT_GT(w.h, 0);
      // On the word as drawn: its middle inside the drawn word's advance,
      // no wider than it (ink and measured extents drift apart by a few
      // pixels along a line of accented letters).
      const int midX = w.x - 100 + w.w / 2, midY = w.y - 50 + w.h / 2;
      EXPECT_GE(midX, r.left);
      EXPECT_LT(midX, r.right);
      EXPECT_GE(midY, r.top);
      EXPECT_LT(midY, r.bottom);
      // Two pixels of slack on width, for the drift described above.
      EXPECT_LE(w.w, r.right - r.left + 2);
      EXPECT_LE(w.h, r.bottom - r.top);
    }
  }
  // Pixel (0, 0) had its alpha zeroed yet must reach the runtime as the full white value, proving
  // alpha was forced opaque.
  EXPECT_EQ(ocrStandin().pixel(0, 0), 0xFFFFFFFFu);
  // Every runtime object made during the read must be released.
  EXPECT_EQ(ocrStandin().liveAfterSettling(), 0);
}

TEST_F(OcrStandinRuntime, LanguagesFindTheirEngineOrStandInOrFail) {
  struct Case {
    const wchar_t* installed;
    std::string language;
    std::string error;      // "<nil>" when recognised
    std::string lastTried;  // the last engine asked for
  };
  // Rows trace the fallback. "cs" with only "sk" installed falls back to "sk", and "sk" falls back
  // to "cs". With neither installed, "cs" fails after trying "sk". "zz" has no fallback. An empty
  // language uses the user-profile languages. A malformed tag fails in CreateLanguage before any
  // TryCreate.
  const Case cases[] = {
      {L"sk", "cs", "<nil>", "TryCreateFromLanguage sk"},
      {L"cs en-US", "sk", "<nil>", "TryCreateFromLanguage cs"},
      {L"cs", "cs", "<nil>", "TryCreateFromLanguage cs"},
      {L"en-US", "cs", "no Windows OCR engine for language \"cs\" (install its OCR language pack)",
       "TryCreateFromLanguage sk"},
      {L"cs sk", "zz", "no Windows OCR engine for language \"zz\" (install its OCR language pack)",
       "TryCreateFromLanguage zz"},
      {L"cs", "bad tag!", "language \"bad tag!\": HRESULT 0x80070057", "CreateLanguage bad tag!"},
      {L"en-US", "", "<nil>", "TryCreateFromUserProfileLanguages"},
      {L"", "", "no Windows OCR engine for language \"\" (install its OCR language pack)",
       "TryCreateFromUserProfileLanguages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ocrStandin().reset();
    ocrStandin().languages(c.installed);
    auto [lines, err] = readOnce(Image::blank(8, 8), c.language);
    EXPECT_EQ(errorText(err), c.error);
    std::string calls = ocrStandin().calls();
    // The last TryCreate line is taken unless a "CreateLanguage bad" line exists; that line is
    // then the last call made.
    size_t lastTry = calls.rfind("TryCreate");
    if (size_t bad = calls.rfind("CreateLanguage bad"); bad != std::string::npos) lastTry = bad;
    ASSERT_NE(lastTry, std::string::npos) << calls;
    // Cuts the log from that position to the end of its line.
    EXPECT_EQ(calls.substr(lastTry, calls.find('\n', lastTry) - lastTry), c.lastTried) << calls;
    // Recognition is logged exactly when no error was returned.
    EXPECT_EQ(calls.find("RecognizeAsync") != std::string::npos, c.error == "<nil>") << calls;
  }
  EXPECT_EQ(ocrStandin().liveAfterSettling(), 0);
}

TEST_F(OcrStandinRuntime, EnginesAndFactoriesAreMadeOnce) {
  ocrStandin().languages(L"sk");
  onComThread([] {
    auto port = platform::newOcrPort();
    Ocr ocr(*port);
    for (int i = 0; i < 3; ++i) {
      auto [lines, err] = ocr.read(Image::blank(4, 4), "cs");
      EXPECT_FALSE(err);
    }
  });
  std::string calls = ocrStandin().calls();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    // Searching again from `p + 1` counts every occurrence, not just the first.
    for (size_t p = calls.find(what); p != std::string::npos; p = calls.find(what, p + 1)) ++n;
    return n;
  };
  // One factory per runtime class over all three reads, since the same `Ocr` is reused.
  EXPECT_EQ(count("DllGetActivationFactory"), 4u) << calls;
  // A missing engine is asked for again each time; a found one is kept.
  EXPECT_EQ(count("CreateLanguage cs\n"), 3u) << calls;
  EXPECT_EQ(count("CreateLanguage sk\n"), 1u) << calls;
  EXPECT_EQ(count("RecognizeAsync"), 3u) << calls;
}

TEST_F(OcrStandinRuntime, SidesFromOnePixelToTheMaximumAreTaken) {
  struct Case {
    std::int32_t w, h;
    std::string error;
  };
  const Case cases[] = {
      {1, 1, "<nil>"},
      {64, 64, "<nil>"},
      {65, 64, "image 65x64: OCR takes 1..64 px per side"},
      {1, 65, "image 1x65: OCR takes 1..64 px per side"},
      {0, 0, "image 0x0: OCR takes 1..64 px per side"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ocrStandin().reset();
    ocrStandin().languages(L"cs");
    // Sides above 64 are rejected. 1x1 and 64x64 pass, while a zero or 65-pixel side fails before
    // recognition.
    ocrStandin().maxDimension(64);
    auto [lines, err] = readOnce(Image::blank(c.w, c.h), "cs");
    EXPECT_EQ(errorText(err), c.error);
    std::string made = fmt("RecognizeAsync %dx%d", c.w, c.h);
    // The recognition call is logged with its size only for accepted pictures.
    EXPECT_EQ(ocrStandin().calls().find(made) != std::string::npos, c.error == "<nil>");
  }
}

TEST_F(OcrStandinRuntime, RecognitionThatEndsBadlyGivesItsError) {
  struct Case {
    const char* name;
    int mode;
    HRESULT code;
    DWORD delayMs;
    const wchar_t* failing;
    std::chrono::milliseconds timeout;
    std::string error;
    const char* logged;  // a call the agent made to the operation
  };
  using std::chrono::milliseconds;
  // The timeout is formatted in the error: 200 ms as "200ms", 1500 ms as "1.5s". A read that times
  // out cancels the operation, and a late but successful one is still closed. The two failing-call
  // rows name the call in the error together with the code injected at `failCall`.
  const Case cases[] = {
      {"later", 0, S_OK, 50, L"", kOcrTimeout, "<nil>", "Close"},
      {"errs", 1, static_cast<HRESULT>(0x80004005), 30, L"", kOcrTimeout, "OCR failed: HRESULT 0x80004005", ""},
      {"cancelled", 2, S_OK, 30, L"", kOcrTimeout, "OCR was canceled", ""},
      {"never", 3, S_OK, 0, L"", milliseconds(200), "OCR timed out after 200ms", "Cancel"},
      {"never, longer", 3, S_OK, 0, L"", milliseconds(1500), "OCR timed out after 1.5s", "Cancel"},
      {"refused", 4, static_cast<HRESULT>(0x887A0005), 0, L"", kOcrTimeout,
       "RecognizeAsync: HRESULT 0x887A0005", ""},
      {"no buffer", 0, S_OK, 0, L"CreateFromByteArray", kOcrTimeout, "CreateFromByteArray: HRESULT 0x8007000E", ""},
      {"no bitmap", 0, S_OK, 0, L"CreateCopyFromBuffer", kOcrTimeout,
       "SoftwareBitmap.CreateCopyFromBuffer: HRESULT 0x8007000E", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ocrStandin().reset();
    ocrStandin().languages(L"cs");
    ocrStandin().outcome(c.mode, c.code, c.delayMs);
    ocrStandin().failCall(c.failing, static_cast<HRESULT>(0x8007000E));
    auto [lines, err] = readOnce(Image::blank(16, 16), "cs", c.timeout);
    EXPECT_EQ(errorText(err), c.error);
    if (*c.logged) {
      EXPECT_NE(ocrStandin().calls().find(std::string(c.logged) + "\n"), std::string::npos);
    }
    // The bitmap, buffer, operation and result are all let go.
    EXPECT_EQ(ocrStandin().liveAfterSettling(), 0);
  }
}

// Per the expected texts, the first word marked with '?' ends the walk. In the first row, the
// second line stops at its first word, so it is kept with empty text and "after" is never read. In
// the second row, "x " keeps the word and the separator that came before the failure.
TEST_F(OcrStandinRuntime, AWordThatCannotBeReadEndsTheWalkKeepingWhatCameBefore) {
  struct Case {
    const wchar_t* script;
    std::vector<std::string> texts;  // per line
  };
  const Case cases[] = {
      {L"Suma@1,2,30,10 DPH@40,2,20,10\n?rect@0,20,5,5 after@9,20,5,5", {"Suma DPH", ""}},
      {L"Suma@1,2,30,10\nx@0,20,5,5 ?text@9,20,5,5 after@20,20,5,5", {"Suma", "x "}},
  };
  for (const auto& c : cases) {
    ocrStandin().reset();
    ocrStandin().languages(L"cs");
    ocrStandin().script(c.script);
    auto [lines, err] = readOnce(Image::blank(64, 32), "cs");
    // The error carries only the code, with no call name.
    EXPECT_EQ(errorText(err), "HRESULT 0x8000FFFF");
    std::vector<std::string> texts;
    for (const auto& l : lines) texts.push_back(l.text);
    EXPECT_EQ(texts, c.texts);
  }
  EXPECT_EQ(ocrStandin().liveAfterSettling(), 0);
}

TEST_F(OcrStandinRuntime, WithoutTheRuntimeEveryReadGivesTheFirstClasssError) {
  // The registry is restored before the first activation, so the OcrEngine class is looked up and
  // not found.
  registration_.reset();
  onComThread([] {
    auto port = platform::newOcrPort();
    Ocr ocr(*port);
    auto [lines, err] = ocr.read(Image::blank(4, 4), "cs");
    EXPECT_EQ(errorText(err), "Windows.Media.Ocr.OcrEngine: HRESULT 0x80040154");
    // Final for the run: the runtime appearing later changes nothing.
    OcrClassRegistration late(besideTests(L"ocr_standin.dll"));
    ocrStandin().languages(L"cs");
    auto [again, err2] = ocr.read(Image::blank(4, 4), "cs");
    EXPECT_EQ(errorText(err2), "Windows.Media.Ocr.OcrEngine: HRESULT 0x80040154");
    EXPECT_EQ(ocrStandin().calls(), "");
  });
}

TEST_F(OcrStandinRuntime, SystemLocaleListsTheLanguagesWithAnEngine) {
  ocrStandin().languages(L"en-US sk");
  Locale got;
  onComThread([&] {
    auto port = platform::newOcrPort();
    Ocr ocr(*port);
    Locales locales(platform::localePort(), ocr, platform::systemClock());
    got = locales.systemLocale();
  });
  EXPECT_EQ(got.acp, GetACP());
  // The engine list comes back as "sk" then "en-US", which is not the order they were set in.
  EXPECT_EQ(got.ocr, (std::vector<std::string>{"sk", "en-US"}));
}

// OCR of a full-HD picture, split into the stand-in's recognition, the
// stand-in's copies of the pixels (its buffer and bitmap), and the rest: the
// agent's own conversion, calls and reading of the results, and the waiting
// in steps of a millisecond. Figures only, as properties.
TEST_F(OcrStandinRuntime, FullHdPictureTiming) {
  std::vector<std::wstring> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(L"Položka " + std::to_wstring(i) + L" množství 12 cena 1 234,50 Kč");
  DrawnText drawn = drawLines(1920, 1080, rows);
  ocrStandin().languages(L"cs");
  constexpr int kRounds = 5;
  double totalMs = 0, recogniseMs = 0, copyMs = 0;
  size_t words = 0;
  onComThread([&] {
    auto port = platform::newOcrPort();
    Ocr ocr(*port);
    (void)ocr.read(Image::blank(4, 4), "cs");  // the runtime and engine made beforehand
    long long recogniseBefore = ocrStandin().recognizeNs(), copyBefore = ocrStandin().bufferNs();
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      auto [lines, err] = ocr.read(drawn.image, "cs");
      EXPECT_FALSE(err);
      // Reset on each round, so `words` reflects the last read only.
      words = 0;
      for (const auto& l : lines) words += l.words.size();
    }
    totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() / kRounds;
    recogniseMs = static_cast<double>(ocrStandin().recognizeNs() - recogniseBefore) / 1e6 / kRounds;
    copyMs = static_cast<double>(ocrStandin().bufferNs() - copyBefore) / 1e6 / kRounds;
  });
  // Each row has 8 words ("Položka", the number, "množství", "12", "cena", "1", "234,50", "Kč"),
  // over 12 rows.
  EXPECT_EQ(words, 12u * 8u);
  // Whatever the two counters do not account for: the agent's own work and its waiting.
  double agentMs = totalMs - recogniseMs - copyMs;
  RecordProperty("ocr_1920x1080_total_ms", std::to_string(totalMs));
  RecordProperty("ocr_1920x1080_standin_recognition_ms", std::to_string(recogniseMs));
  RecordProperty("ocr_1920x1080_standin_copies_ms", std::to_string(copyMs));
  RecordProperty("ocr_1920x1080_agent_ms", std::to_string(agentMs));
  std::printf("OCR 1920x1080 (mean of %d): %.1f ms; stand-in recognition %.1f ms, stand-in copies %.1f ms, "
              "agent and waiting %.1f ms\n",
              kRounds, totalMs, recogniseMs, copyMs, agentMs);
}

}  // namespace
}  // namespace orvik::desk
