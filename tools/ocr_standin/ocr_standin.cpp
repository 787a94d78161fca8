// A stand-in for the Windows Runtime's text recognition, for the Windows
// tests only: Wine has no Windows.Media.Ocr. Wine's RoGetActivationFactory
// loads the DLL that the DllPath value of the class's key under
// HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId names; the
// tests write that for the four classes the agent asks for and put back
// what was there.
//
// What it does, set by the test that loads the same DLL:
//   OcrStandinLanguages(L"sk en-US")  the languages with an engine ("" none);
//                                     the user's profile languages have one
//                                     when the list is not empty
//   OcrStandinMaxDimension(n)         MaxImageDimension (10000 at first)
//   OcrStandinScript(L"...")          the words recognised: lines split by
//                                     '\n', words by ' '. A word "text@x,y,w,h"
//                                     gives its own rectangle (then the whole
//                                     answer is the script); otherwise the
//                                     words are laid over the ink the picture
//                                     holds, found line by line and word by
//                                     word. A word "?rect" fails its
//                                     BoundingRect, "?text" its Text.
//   OcrStandinOutcome(mode, code, ms) how RecognizeAsync ends: 0 completes
//                                     after ms, 1 errs with code after ms,
//                                     2 is cancelled after ms, 3 never ends,
//                                     4 fails at once with code
//   OcrStandinFail(L"CreateFromByteArray", code)  a named call fails
//                                     (also "CreateCopyFromBuffer"); "" none
// and read back:
//   OcrStandinLog(buf, size)   the calls, one a line; the length
//   OcrStandinReset()          forgets the calls and puts the settings back
//   OcrStandinLive()           objects not yet released
//   OcrStandinPixel(x, y)      a pixel of the last bitmap as 0xAARRGGBB
//   OcrStandinRecognizeNs()    time spent finding the words
//   OcrStandinBufferNs()       time spent copying pixels into buffers and
//                              bitmaps
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/winrt_ocr_abi.h"

using namespace orvik::winrt;

namespace {

// {7E0D5C3B-91A4-4F0E-8C21-3B5D6A7F8E90}: the stand-in's own objects.
const GUID kIidStandinBuffer = {0x7e0d5c3b, 0x91a4, 0x4f0e, {0x8c, 0x21, 0x3b, 0x5d, 0x6a, 0x7f, 0x8e, 0x90}};
// The two private ids differ only in their last byte. CreateCopyFromBuffer and RecognizeAsync
// query for them to get back the concrete Buffer or Bitmap, so a buffer or bitmap that did not
// come from this DLL is refused with E_INVALIDARG.
const GUID kIidStandinBitmap = {0x7e0d5c3b, 0x91a4, 0x4f0e, {0x8c, 0x21, 0x3b, 0x5d, 0x6a, 0x7f, 0x8e, 0x91}};

// Raised in every Object constructor and lowered in its destructor. OcrStandinLive returns it, so
// a count above zero after the agent is done means some reference was never released.
std::atomic<long> gLive{0};
// Both totals are atomic because Operation::run adds to the recognition total on its own thread.
// reset() leaves them alone, so they grow for as long as the DLL stays loaded.
std::atomic<long long> gRecognizeNs{0};
std::atomic<long long> gBufferNs{0};

// Adds the time from its making to its end to `total`.
class Timed {
 public:
  // The clock starts here, so only the code after the Timed is declared in its scope is counted.
  explicit Timed(std::atomic<long long>& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~Timed() {
    // Runs when the scope ends on any path, so an early return is still counted.
    total_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::atomic<long long>& total_;
  std::chrono::steady_clock::time_point start_;
};
std::mutex gMu;  // guards everything below
// Filled by record() one line per call and handed out by OcrStandinLog.
std::string gLog;
std::vector<std::string> gLanguages;
// Only get_MaxImageDimension reports this. Neither CreateCopyFromBuffer nor recognition compares a
// bitmap's size with it.
std::uint32_t gMaxDimension = 10000;
std::wstring gScript;
// 0 completes, 1 errs, 2 is cancelled, 3 never ends, 4 fails at once; RecognizeAsync copies it
// when each operation starts.
int gMode = 0;
HRESULT gCode = E_FAIL;
DWORD gDelayMs = 0;
// Holds at most one entry, because OcrStandinFail clears it before setting a call.
std::map<std::wstring, HRESULT> gFailures;
// A copy of the whole buffer behind the last bitmap made, with its width, read by OcrStandinPixel.
// reset() does not clear either of them.
std::vector<std::uint8_t> gLastPixels;
int gLastWidth = 0;

// The caller must already hold gMu. Timers, the live count and the last picture survive a reset.
void reset() {
  gLog.clear();
  gLanguages.clear();
  gMaxDimension = 10000;
  gScript.clear();
  gMode = 0;
  gCode = E_FAIL;
  gDelayMs = 0;
  gFailures.clear();
}

// Takes gMu itself, and std::mutex does not nest, so no caller may hold gMu when it calls this.
// That is why TryCreateFromLanguage and RecognizeAsync log before or after their own locked
// sections.
void record(const std::string& line) {
  std::lock_guard<std::mutex> l(gMu);
  gLog += line;
  gLog += '\n';
}

// A call not named by OcrStandinFail gets S_OK and goes ahead.
HRESULT failureOf(const wchar_t* call) {
  std::lock_guard<std::mutex> l(gMu);
  auto it = gFailures.find(call);
  return it == gFailures.end() ? S_OK : it->second;
}

// Two passes: the first call with a null output only measures the UTF-8 length, the second writes
// into a string already sized to it. Empty input gives n of 0 and an empty string.
std::string narrow(const std::wstring& w) {
  std::string s;
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  s.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Resolves the two HSTRING functions from combase.dll at run time rather than linking them.
struct Strings {
  HRESULT(WINAPI* create)(const wchar_t*, UINT32, HStr*) = nullptr;
  const wchar_t*(WINAPI* raw)(HStr, UINT32*) = nullptr;
  Strings() {
    // The module is never freed, so the function pointers stay valid for the DLL's life.
    HMODULE m = LoadLibraryW(L"combase.dll");
    create = reinterpret_cast<decltype(create)>(reinterpret_cast<void*>(GetProcAddress(m, "WindowsCreateString")));
    raw = reinterpret_cast<decltype(raw)>(reinterpret_cast<void*>(GetProcAddress(m, "WindowsGetStringRawBuffer")));
  }
  // Copies the HSTRING's characters into a std::wstring. A null buffer pointer comes back as an
  // empty string.
  std::wstring read(HStr h) const {
    UINT32 n = 0;
    const wchar_t* p = raw(h, &n);
    return p ? std::wstring(p, n) : std::wstring();
  }
};

// A function-local static, built on first use; C++ makes that initialisation happen once even if
// threads race.
const Strings& strings() {
  static Strings s;
  return s;
}

// Maps each interface type to its id for QueryInterface. The vector-view and async-operation
// interfaces fall to the last branch.
template <class T>
GUID iidOf() {
  if constexpr (std::is_same_v<T, IActivationFactoryAbi>) return kIidActivationFactory;
  else if constexpr (std::is_same_v<T, IAsyncInfoAbi>) return kIidAsyncInfo;
  else if constexpr (std::is_same_v<T, IOcrEngineStaticsAbi>) return kIidOcrEngineStatics;
  else if constexpr (std::is_same_v<T, ILanguageFactoryAbi>) return kIidLanguageFactory;
  else if constexpr (std::is_same_v<T, ISoftwareBitmapStaticsAbi>) return kIidSoftwareBitmapStatics;
  else if constexpr (std::is_same_v<T, ICryptographicBufferStaticsAbi>) return kIidCryptographicBufferStatics;
  else if constexpr (std::is_same_v<T, IOcrEngineAbi>) return kIidOcrEngine;
  else if constexpr (std::is_same_v<T, IOcrResultAbi>) return kIidOcrResult;
  else if constexpr (std::is_same_v<T, IOcrLineAbi>) return kIidOcrLine;
  else if constexpr (std::is_same_v<T, IOcrWordAbi>) return kIidOcrWord;
  else return GUID{};  // a parameterised interface: never asked for by id here
}

// A runtime object with the interfaces I...; the first one stands for
// IUnknown and IInspectable.
template <class First, class... More>
class Object : public First, public More... {
 public:
  Object() { ++gLive; }
  virtual ~Object() { --gLive; }

  // Tries, in order: IUnknown or IInspectable, answered by the first base; the first base's own
  // id; each further base; then own() for the private id. Whatever is handed out gets one
  // reference added for the caller.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Both base interfaces are answered through the first base, so every query for them returns
    // the same pointer.
    if (iid == IID_IUnknown || iid == kIidInspectable) *out = static_cast<First*>(this);
    else if (iid == iidOf<First>()) *out = static_cast<First*>(this);
    else ((iid == iidOf<More>() ? (void)(*out = static_cast<More*>(this)) : (void)0), ...);
    // Only reached when no listed interface matched. Buffer and Bitmap return themselves here for
    // their private id.
    if (!*out) *out = own(iid);
    if (!*out) return E_NOINTERFACE;
    // The caller must release what it got, as CreateCopyFromBuffer and RecognizeAsync do after
    // using the object.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  // The last Release deletes through the virtual destructor, so the derived object's members are
  // freed and gLive drops.
  ULONG STDMETHODCALLTYPE Release() override {
    long n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  // Reports no interfaces, leaving nothing for the caller to free.
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, GUID** iids) override {
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  // Left unimplemented; callers get E_NOTIMPL and no name.
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HStr* name) override { return E_NOTIMPL; }
  // Always reports level 0.
  HRESULT STDMETHODCALLTYPE GetTrustLevel(std::int32_t* level) override {
    *level = 0;
    return S_OK;
  }

 protected:
  // The object itself for the stand-in's private interface id.
  virtual void* own(REFIID) { return nullptr; }

 private:
  // Starts at 1: `new X` handed straight to an out-parameter already carries the caller's single
  // reference, so no AddRef follows it.
  std::atomic<long> refs_{1};
};

// An activation factory that also carries a class's statics interface T. Instances cannot be
// activated, since ActivateInstance returns E_NOTIMPL.
template <class T>
class Factory : public Object<IActivationFactoryAbi, T> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectableAbi** instance) override { return E_NOTIMPL; }
};

// --- Pictures ----------------------------------------------------------------

class Buffer final : public Object<IBufferAbi> {
 public:
  // Takes the bytes by value and moves them in, so the buffer owns its copy.
  explicit Buffer(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
  // Capacity and length are both the byte count, and the length cannot be changed.
  HRESULT STDMETHODCALLTYPE get_Capacity(std::uint32_t* v) override {
    *v = static_cast<std::uint32_t>(bytes.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Length(std::uint32_t* v) override { return get_Capacity(v); }
  HRESULT STDMETHODCALLTYPE put_Length(std::uint32_t) override { return E_NOTIMPL; }
  // Public so that CreateCopyFromBuffer can read the pixels straight out of it.
  std::vector<std::uint8_t> bytes;

 protected:
  // Answers only the private buffer id, returning this Buffer.
  void* own(REFIID iid) override { return iid == kIidStandinBuffer ? this : nullptr; }
};

class Bitmap final : public Object<ISoftwareBitmapAbi> {
 public:
  // Four bytes a pixel, row after row with no padding, as CreateCopyFromBuffer's size check
  // assumes.
  std::vector<std::uint8_t> pixels;  // BGRA
  int width = 0, height = 0;

 protected:
  // Answers only the private bitmap id, so RecognizeAsync can reach these pixels.
  void* own(REFIID iid) override { return iid == kIidStandinBitmap ? this : nullptr; }
};

class BufferStatics final : public Factory<ICryptographicBufferStaticsAbi> {
 public:
  // Copies `length` bytes from `value` into a new Buffer with one reference, owned by the caller.
  HRESULT STDMETHODCALLTYPE CreateFromByteArray(std::uint32_t length, BYTE* value, IBufferAbi** buffer) override {
    *buffer = nullptr;
    // A failure set with OcrStandinFail returns before the timer starts, so refused calls add
    // nothing to the buffer time.
    if (HRESULT hr = failureOf(L"CreateFromByteArray"); FAILED(hr)) return hr;
    Timed t(gBufferNs);
    *buffer = new Buffer(std::vector<std::uint8_t>(value, value + length));
    return S_OK;
  }
};

class BitmapStatics final : public Factory<ISoftwareBitmapStaticsAbi> {
 public:
  // Checks the format and size, then copies the source buffer's bytes into a new Bitmap and
  // remembers them for OcrStandinPixel.
  HRESULT STDMETHODCALLTYPE CreateCopyFromBuffer(IBufferAbi* source, std::int32_t format, std::int32_t width,
                                                 std::int32_t height, ISoftwareBitmapAbi** bitmap) override {
    *bitmap = nullptr;
    if (HRESULT hr = failureOf(L"CreateCopyFromBuffer"); FAILED(hr)) return hr;
    Timed t(gBufferNs);
    // Filled by QueryInterface with one added reference, which the Release below gives back on
    // both the success and the invalid path.
    Buffer* b = nullptr;
    if (!source || FAILED(source->QueryInterface(kIidStandinBuffer, reinterpret_cast<void**>(&b))))
      return E_INVALIDARG;
    HRESULT hr = S_OK;
    // Needs BGRA8, a positive size and at least width*height*4 bytes. For example, 100x20 needs
    // 8000 bytes; a longer buffer passes, and its extra bytes are copied along.
    if (format != kBitmapPixelFormatBgra8 || width <= 0 || height <= 0 ||
        b->bytes.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
      hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
      auto* bm = new Bitmap;
      // The whole buffer is copied, not just width*height*4 bytes.
      bm->pixels = b->bytes;
      bm->width = width;
      bm->height = height;
      *bitmap = bm;
      // Taken only around the shared copy; the Bitmap itself needs no lock.
      std::lock_guard<std::mutex> l(gMu);
      gLastPixels = bm->pixels;
      gLastWidth = width;
    }
    b->Release();
    return hr;
  }
};

// --- Results -----------------------------------------------------------------

struct WordSpec {
  std::wstring text;
  // Zero until a placed word or findWords sets it.
  RectF rect{};
};

class Word final : public Object<IOcrWordAbi> {
 public:
  explicit Word(WordSpec s) : s_(std::move(s)) {}
  HRESULT STDMETHODCALLTYPE get_BoundingRect(RectF* rect) override {
    // The script word "?rect" makes this fail, and the out-parameter is left as it was.
    if (s_.text == L"?rect") return E_UNEXPECTED;
    *rect = s_.rect;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Text(HStr* text) override {
    *text = nullptr;
    if (s_.text == L"?text") return E_UNEXPECTED;
    // Makes a new HSTRING for the caller to free. The script word "?text" fails instead, leaving
    // null.
    return strings().create(s_.text.c_str(), static_cast<UINT32>(s_.text.size()), text);
  }

 private:
  WordSpec s_;
};

// Holds plain specs and builds a fresh COM object on each GetAt, so two calls for one index return
// different objects.
template <class T, class Spec>
class View final : public Object<IVectorViewAbi<T>> {
 public:
  explicit View(std::vector<Spec> items) : items_(std::move(items)) {}
  // Defined separately for words and for lines below.
  HRESULT STDMETHODCALLTYPE GetAt(std::uint32_t index, T** item) override;
  HRESULT STDMETHODCALLTYPE get_Size(std::uint32_t* size) override {
    *size = static_cast<std::uint32_t>(items_.size());
    return S_OK;
  }

 private:
  std::vector<Spec> items_;
};

template <>
HRESULT View<IOcrWordAbi, WordSpec>::GetAt(std::uint32_t index, IOcrWordAbi** item) {
  // An index at or past the size fails with this code and leaves *item untouched.
  if (index >= items_.size()) return static_cast<HRESULT>(0x8000000B);
  *item = new Word(items_[index]);
  return S_OK;
}

using LineSpec = std::vector<WordSpec>;

class Line final : public Object<IOcrLineAbi> {
 public:
  // Keeps the word specs by value; each get_Words hands out a new view over a copy of them.
  explicit Line(LineSpec words) : words_(std::move(words)) {}
  HRESULT STDMETHODCALLTYPE get_Words(IVectorViewAbi<IOcrWordAbi>** words) override {
    *words = new View<IOcrWordAbi, WordSpec>(words_);
    return S_OK;
  }
  // A line's own text is left unimplemented; callers have to join the words themselves.
  HRESULT STDMETHODCALLTYPE get_Text(HStr* text) override { return E_NOTIMPL; }

 private:
  LineSpec words_;
};

template <>
HRESULT View<IOcrLineAbi, LineSpec>::GetAt(std::uint32_t index, IOcrLineAbi** item) {
  // The same bounds rule as the word view.
  if (index >= items_.size()) return static_cast<HRESULT>(0x8000000B);
  *item = new Line(items_[index]);
  return S_OK;
}

class OcrResult final : public Object<IOcrResultAbi> {
 public:
  // Holds a copy of the operation's lines, so the result outlives the operation that made it.
  explicit OcrResult(std::vector<LineSpec> lines) : lines_(std::move(lines)) {}
  HRESULT STDMETHODCALLTYPE get_Lines(IVectorViewAbi<IOcrLineAbi>** lines) override {
    *lines = new View<IOcrLineAbi, LineSpec>(lines_);
    return S_OK;
  }

 private:
  std::vector<LineSpec> lines_;
};

// --- Finding the words -------------------------------------------------------

std::vector<std::vector<std::wstring>> scriptLines(const std::wstring& script) {
  // One entry per script line, each the list of that line's words.
  std::vector<std::vector<std::wstring>> out;
  size_t start = 0;
  // An empty script gives no lines at all. Otherwise a final '\n' gives one more empty line: "a
  // b\n" becomes ["a","b"] and [].
  while (start <= script.size() && !script.empty()) {
    size_t end = script.find(L'\n', start);
    if (end == std::wstring::npos) end = script.size();
    std::vector<std::wstring> words;
    std::wstring line = script.substr(start, end - start);
    size_t p = 0;
    while (p < line.size()) {
      size_t q = line.find(L' ', p);
      if (q == std::wstring::npos) q = line.size();
      // Runs of spaces yield no empty words, so "a  b" gives just "a" and "b".
      if (q > p) words.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    out.push_back(std::move(words));
    start = end + 1;
  }
  return out;
}

// The script's own rectangles, when its words give them.
bool placedWords(const std::vector<std::vector<std::wstring>>& script, std::vector<LineSpec>& out) {
  // One '@' anywhere switches the whole script to placed mode, and then the picture is not looked
  // at.
  bool placed = false;
  for (const auto& line : script)
    for (const auto& w : line) placed = placed || w.find(L'@') != std::wstring::npos;
  if (!placed) return false;
  // Empty script lines stay as empty lines in the result.
  for (const auto& line : script) {
    LineSpec& l = out.emplace_back();
    for (const auto& w : line) {
      WordSpec s;
      size_t at = w.find(L'@');
      // The text before '@'. A word without '@' keeps all its text and a zero rectangle.
      s.text = w.substr(0, at);
      if (at != std::wstring::npos)
        swscanf(w.c_str() + at + 1, L"%f,%f,%f,%f", &s.rect.x, &s.rect.y, &s.rect.width, &s.rect.height);
      l.push_back(s);
    }
  }
  return true;
}

// Ink: pixels far from the picture's commonest colour. Lines are runs of
// rows with ink (a short run close above or below, such as a caron, joins
// its line); words are runs of ink columns within a line whose gaps are
// narrower than a quarter of the line's height.
std::vector<LineSpec> findWords(const Bitmap& bm) {
  // CreateCopyFromBuffer has already ensured that width and height are positive and that the
  // buffer is large enough.
  const int w = bm.width, h = bm.height;
  // Reads each BGRA pixel as one little-endian word, so blue sits in the low byte and alpha in the
  // top byte.
  const auto* px = reinterpret_cast<const std::uint32_t*>(bm.pixels.data());
  std::map<std::uint32_t, int> counts;
  // Samples every 7th pixel, with alpha masked off, to find the commonest colour cheaply. Pixel 0
  // is always counted, so the map is never empty.
  for (size_t i = 0; i < static_cast<size_t>(w) * h; i += 7) ++counts[px[i] & 0xFFFFFF];
  // On a tie, max_element keeps the first entry, which is the lowest colour value in the map's
  // order.
  std::uint32_t bg = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                       return a.second < b.second;
                     })->first;
  // A pixel is ink when any colour channel differs from the background by more than 80. On white,
  // 0xB0B0B0 differs by 79 and is not ink; 0xA0A0A0 differs by 95 and is.
  auto ink = [&](int x, int y) {
    std::uint32_t p = px[static_cast<size_t>(y) * w + x];
    for (int s = 0; s < 24; s += 8) {
      int d = static_cast<int>((p >> s) & 0xFF) - static_cast<int>((bg >> s) & 0xFF);
      if (d > 80 || d < -80) return true;
    }
    return false;
  };
  std::vector<bool> rowInk(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w && !rowInk[static_cast<size_t>(y)]; ++x) rowInk[static_cast<size_t>(y)] = ink(x, y);
  // Half-open row ranges [y0, y1) of consecutive ink rows.
  std::vector<std::pair<int, int>> bands;
  for (int y = 0; y < h;) {
    if (!rowInk[static_cast<size_t>(y)]) {
      ++y;
      continue;
    }
    int y0 = y;
    while (y < h && rowInk[static_cast<size_t>(y)]) ++y;
    bands.push_back({y0, y});
  }
  std::vector<std::pair<int, int>> joined;
  for (auto b : bands) {
    if (!joined.empty()) {
      auto& prev = joined.back();
      int gap = b.first - prev.second, hp = prev.second - prev.first, hb = b.second - b.first;
      // A band joins the one before it when the gap is at most 3 rows and one band is under 2/5
      // the other's height. A caron on rows 10-12 (2 high) above letters on rows 14-30 (16 high):
      // gap 2, and 2*5 < 16*2, so one line spans rows 10-30.
      if (gap <= 3 && (hp * 5 < hb * 2 || hb * 5 < hp * 2)) {
        // The joined band can in turn absorb the next band.
        prev.second = b.second;
        continue;
      }
    }
    joined.push_back(b);
  }
  std::vector<LineSpec> out;
  for (auto [y0, y1] : joined) {
    // Columns of blank up to a third of the line's height, and at least 2, stay inside one word; a
    // 16-row line allows gaps of 5.
    int maxGap = std::max(2, (y1 - y0) / 3);
    LineSpec line;
    auto colInk = [&](int x) {
      for (int y = y0; y < y1; ++y)
        if (ink(x, y)) return true;
      return false;
    };
    int x = 0;
    while (x < w) {
      if (!colInk(x)) {
        ++x;
        continue;
      }
      int x0 = x, last = x;
      // Walks on until more than maxGap columns pass with no ink. `last` keeps the final ink
      // column, so trailing blanks are not counted.
      while (x < w && x - last <= maxGap) {
        if (colInk(x)) last = x;
        ++x;
      }
      // Starts inverted so the first ink row found sets both edges.
      int top = y1, bottom = y0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx <= last; ++xx)
          if (ink(xx, yy)) {
            top = std::min(top, yy);
            bottom = std::max(bottom, yy + 1);
            // Once a row has ink within the word's columns it counts, and the scan moves to the
            // next row.
            break;
          }
      WordSpec s;
      // Tight box: x from the first to the last ink column inclusive, y from the top to the bottom
      // ink row.
      s.rect = {static_cast<float>(x0), static_cast<float>(top), static_cast<float>(last + 1 - x0),
                static_cast<float>(bottom - top)};
      line.push_back(s);
      // Resumes just past the word's last ink column, since the walk above may have run on beyond
      // it.
      x = last + 1;
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Placed words come straight from the script. Otherwise the boxes come from the picture and the
// script's words are laid onto them.
std::vector<LineSpec> recognise(const Bitmap& bm, const std::wstring& script) {
  auto started = std::chrono::steady_clock::now();
  auto lines = scriptLines(script);
  std::vector<LineSpec> out;
  // When placedWords is true it has filled `out`, and the bitmap is not read.
  if (!placedWords(lines, out)) {
    out = findWords(bm);
    int n = 0;
    for (size_t i = 0; i < out.size(); ++i)
      for (size_t j = 0; j < out[i].size(); ++j) {
        ++n;
        // Found boxes take the script's word at the same line and word position. Any extra box is
        // named "#n", counting all boxes in reading order: script "a b" over two found lines of
        // two boxes each gives a, b, #3, #4. Script words with no box are dropped.
        out[i][j].text = i < lines.size() && j < lines[i].size() ? lines[i][j] : L"#" + std::to_wstring(n);
      }
  }
  // Added directly rather than through Timed; the total is atomic because this runs on the
  // operation's thread.
  gRecognizeNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                      .count();
  return out;
}

// --- Recognition -------------------------------------------------------------

class Operation final : public Object<IAsyncOperationAbi<IOcrResultAbi>, IAsyncInfoAbi> {
 public:
  // Takes its own reference on the bitmap, so the engine's caller may release the bitmap while
  // recognition is pending.
  Operation(Bitmap* bitmap, int mode, HRESULT code, DWORD delayMs, std::wstring script)
      : bitmap_(bitmap), mode_(mode), code_(code), delayMs_(delayMs), script_(std::move(script)) {
    bitmap_->AddRef();
  }
  // Gives back the bitmap reference taken in the constructor.
  ~Operation() override { bitmap_->Release(); }

  // Ends the operation as set, on a thread of its own, after the delay.
  void start() {
    // Mode 3 starts no thread, so the status stays Started unless Cancel ends it.
    if (mode_ == 3) return;
    // The thread holds its own reference until run() ends. If CreateThread fails, that reference
    // is dropped again and the operation stays Started.
    AddRef();
    HANDLE t = CreateThread(nullptr, 0, &Operation::run, this, 0, nullptr);
    if (t) CloseHandle(t);
    else Release();
  }

  // Results exist only once the operation has Completed. Each call gets a new OcrResult over a
  // copy of the lines.
  HRESULT STDMETHODCALLTYPE GetResults(IOcrResultAbi** results) override {
    std::lock_guard<std::mutex> l(mu_);
    *results = nullptr;
    if (status_ != kAsyncCompleted) return static_cast<HRESULT>(0x8000000E);
    *results = new OcrResult(lines_);
    return S_OK;
  }
  // Every operation reports the same id.
  HRESULT STDMETHODCALLTYPE get_Id(std::uint32_t* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Status(std::int32_t* status) override {
    std::lock_guard<std::mutex> l(mu_);
    *status = status_;
    return S_OK;
  }
  // The set code is reported only in the Error state; every other state reports S_OK.
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
    std::lock_guard<std::mutex> l(mu_);
    *code = status_ == kAsyncError ? code_ : S_OK;
    return S_OK;
  }
  // Logged before mu_ is taken. Only a Started operation turns Canceled, and a later run() then
  // sees that and discards its work.
  HRESULT STDMETHODCALLTYPE Cancel() override {
    record("Cancel");
    std::lock_guard<std::mutex> l(mu_);
    if (status_ == kAsyncStarted) status_ = kAsyncCanceled;
    return S_OK;
  }
  // Close only leaves a line in the log; the state is unchanged.
  HRESULT STDMETHODCALLTYPE Close() override {
    record("Close");
    return S_OK;
  }

 private:
  // Sleeps, recognises if the mode is 0, then settles the status unless Cancel got there first,
  // and finally drops the thread's reference.
  static DWORD WINAPI run(void* self) {
    auto* op = static_cast<Operation*>(self);
    // The delay and the recognition run outside mu_, so Cancel and the status getters do not wait
    // on them.
    Sleep(op->delayMs_);
    std::vector<LineSpec> lines;
    if (op->mode_ == 0) lines = recognise(*op->bitmap_, op->script_);
    {
      std::lock_guard<std::mutex> l(op->mu_);
      // A Cancel that arrived during the delay or recognition wins, and the lines are thrown away.
      if (op->status_ == kAsyncStarted) {
        op->lines_ = std::move(lines);
        // Mode 0 becomes Completed, 1 becomes Error, and 2 becomes Canceled.
        op->status_ = op->mode_ == 0 ? kAsyncCompleted : op->mode_ == 1 ? kAsyncError : kAsyncCanceled;
      }
    }
    // If the caller has already released the operation, this deletes it, which also releases the
    // bitmap.
    op->Release();
    return 0;
  }

  // Raw pointer kept alive by the reference taken in the constructor.
  Bitmap* bitmap_;
  int mode_;
  HRESULT code_;
  DWORD delayMs_;
  std::wstring script_;
  std::mutex mu_;
  // Written only under mu_, by run() and Cancel.
  std::int32_t status_ = kAsyncStarted;
  std::vector<LineSpec> lines_;
};

class Engine final : public Object<IOcrEngineAbi> {
 public:
  // Checks the bitmap, snapshots the settings, logs the size, then either fails at once or starts
  // an Operation.
  HRESULT STDMETHODCALLTYPE RecognizeAsync(ISoftwareBitmapAbi* bitmap,
                                           IAsyncOperationAbi<IOcrResultAbi>** operation) override {
    *operation = nullptr;
    Bitmap* bm = nullptr;
    // The returned Bitmap carries an added reference, released at the end whatever happens; the
    // Operation takes its own.
    if (!bitmap || FAILED(bitmap->QueryInterface(kIidStandinBitmap, reinterpret_cast<void**>(&bm))))
      return E_INVALIDARG;
    int mode;
    HRESULT code;
    DWORD delay;
    std::wstring script;
    {
      // A snapshot, so settings changed later leave operations already started alone.
      std::lock_guard<std::mutex> l(gMu);
      mode = gMode;
      code = gCode;
      delay = gDelayMs;
      script = gScript;
    }
    // Logged after gMu is released, because record() takes gMu itself.
    record("RecognizeAsync " + std::to_string(bm->width) + "x" + std::to_string(bm->height));
    HRESULT hr = S_OK;
    if (mode == 4) {
      // Mode 4 hands out no operation, only the set code.
      hr = code;
    } else {
      // Its first reference goes to the caller, and start() adds a second for the thread.
      auto* op = new Operation(bm, mode, code, delay, script);
      op->start();
      *operation = op;
    }
    bm->Release();
    return hr;
  }
};

class Language final : public Object<ILanguageAbi> {
 public:
  // Keeps the tag as UTF-8 so TryCreateFromLanguage can compare it with the configured list.
  explicit Language(std::string tag) : tag(std::move(tag)) {}
  std::string tag;
};

class LanguageFactory final : public Factory<ILanguageFactoryAbi> {
 public:
  HRESULT STDMETHODCALLTYPE CreateLanguage(HStr tag, ILanguageAbi** language) override {
    *language = nullptr;
    // A null HSTRING reads as an empty tag, which the check below rejects.
    std::string t = narrow(strings().read(tag));
    // Logged before the check, so rejected tags show up in the log too.
    record("CreateLanguage " + t);
    // BCP-47's outline: letters and digits in parts of 1 to 8, joined by '-'.
    size_t part = 0;
    for (char c : t) {
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      // A '-' fails when its part is empty, as in "-en" or "en--US". Any other character fails
      // unless it is an ASCII letter or digit and its part stays within 8: "en-US" passes,
      // "abcdefghi" fails at the 9th letter, and a UTF-8 byte above 0x7F always fails.
      if (c == '-' ? part == 0 : !alnum || ++part > 8) return E_INVALIDARG;
      if (c == '-') part = 0;
    }
    // Rejects an empty tag and a trailing '-'.
    if (part == 0) return E_INVALIDARG;
    *language = new Language(t);
    return S_OK;
  }
};

class OcrStatics final : public Factory<IOcrEngineStaticsAbi> {
 public:
  // Reports the value set with OcrStandinMaxDimension, 10000 after a reset.
  HRESULT STDMETHODCALLTYPE get_MaxImageDimension(std::uint32_t* value) override {
    std::lock_guard<std::mutex> l(gMu);
    *value = gMaxDimension;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(ILanguageAbi* language, IOcrEngineAbi** engine) override {
    *engine = nullptr;
    if (!language) return E_INVALIDARG;
    // A static_cast, so the language has to be one made by LanguageFactory here.
    std::string tag = static_cast<Language*>(language)->tag;
    record("TryCreateFromLanguage " + tag);
    std::lock_guard<std::mutex> l(gMu);
    // An exact, case-sensitive match against the configured tags. A tag not in the list still
    // returns S_OK, with a null engine.
    if (std::find(gLanguages.begin(), gLanguages.end(), tag) != gLanguages.end()) *engine = new Engine;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngineAbi** engine) override {
    record("TryCreateFromUserProfileLanguages");
    std::lock_guard<std::mutex> l(gMu);
    *engine = gLanguages.empty() ? nullptr : new Engine;
    return S_OK;
  }
};

}  // namespace

extern "C" {

// Called with a class name; logs it, then returns a new factory with one reference for the four
// known classes. Any other name gets CLASS_E_CLASSNOTAVAILABLE and null.
__declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HStr classId, IActivationFactoryAbi** factory) {
  *factory = nullptr;
  std::wstring name = strings().read(classId);
  record("DllGetActivationFactory " + narrow(name));
  if (name == kOcrEngineClass) *factory = new OcrStatics;
  else if (name == kLanguageClass) *factory = new LanguageFactory;
  else if (name == kSoftwareBitmapClass) *factory = new BitmapStatics;
  else if (name == kCryptographicBufferClass) *factory = new BufferStatics;
  return *factory ? S_OK : CLASS_E_CLASSNOTAVAILABLE;
}

// Replaces the whole list; tags are split on spaces with empty pieces skipped, and a null pointer
// clears it.
__declspec(dllexport) void OcrStandinLanguages(const wchar_t* tags) {
  std::lock_guard<std::mutex> l(gMu);
  gLanguages.clear();
  std::string all = narrow(tags ? tags : L"");
  size_t p = 0;
  while (p < all.size()) {
    size_t q = all.find(' ', p);
    if (q == std::string::npos) q = all.size();
    if (q > p) gLanguages.push_back(all.substr(p, q - p));
    p = q + 1;
  }
}

// Only changes what get_MaxImageDimension reports.
__declspec(dllexport) void OcrStandinMaxDimension(std::uint32_t n) {
  std::lock_guard<std::mutex> l(gMu);
  gMaxDimension = n;
}

// A null pointer clears the script, so found words are named "#1", "#2" and so on.
__declspec(dllexport) void OcrStandinScript(const wchar_t* script) {
  std::lock_guard<std::mutex> l(gMu);
  gScript = script ? script : L"";
}

// Read by each later RecognizeAsync; operations already running keep their own copy.
__declspec(dllexport) void OcrStandinOutcome(int mode, HRESULT code, DWORD delayMs) {
  std::lock_guard<std::mutex> l(gMu);
  gMode = mode;
  gCode = code;
  gDelayMs = delayMs;
}

// One failure at a time: setting a call forgets the last, and null or "" forgets all.
__declspec(dllexport) void OcrStandinFail(const wchar_t* call, HRESULT code) {
  std::lock_guard<std::mutex> l(gMu);
  gFailures.clear();
  if (call && *call) gFailures[call] = code;
}

// Copies at most size-1 bytes and ends them with '\0', then returns the full length so the caller
// can retry with enough room. A 50-byte log into size 20 copies 19 bytes and returns 50.
__declspec(dllexport) int OcrStandinLog(char* buf, int size) {
  std::lock_guard<std::mutex> l(gMu);
  if (buf && size > 0) {
    size_t n = std::min(gLog.size(), static_cast<size_t>(size - 1));
    std::copy_n(gLog.data(), n, buf);
    buf[n] = '\0';
  }
  return static_cast<int>(gLog.size());
}

// Takes gMu itself, because reset() expects its caller to hold it.
__declspec(dllexport) void OcrStandinReset() {
  std::lock_guard<std::mutex> l(gMu);
  reset();
}

// Read without gMu, since the count is atomic.
__declspec(dllexport) long OcrStandinLive() { return gLive.load(); }

// Rebuilds 0xAARRGGBB from the stored B, G, R, A bytes: bytes 10, 20, 30, 255 give 0xFF1E140A.
// Before any bitmap, or past the end of the data, it returns 0.
__declspec(dllexport) std::uint32_t OcrStandinPixel(int x, int y) {
  std::lock_guard<std::mutex> l(gMu);
  size_t i = (static_cast<size_t>(y) * static_cast<size_t>(gLastWidth) + static_cast<size_t>(x)) * 4;
  if (i + 3 >= gLastPixels.size()) return 0;
  return static_cast<std::uint32_t>(gLastPixels[i]) | (static_cast<std::uint32_t>(gLastPixels[i + 1]) << 8) |
         (static_cast<std::uint32_t>(gLastPixels[i + 2]) << 16) | (static_cast<std::uint32_t>(gLastPixels[i + 3]) << 24);
}

// Totals since the DLL was loaded; OcrStandinReset does not clear them.
__declspec(dllexport) long long OcrStandinRecognizeNs() { return gRecognizeNs.load(); }

__declspec(dllexport) long long OcrStandinBufferNs() { return gBufferNs.load(); }

}  // extern "C"
