// Text recognition on the Windows Runtime, through raw COM: combase's
// activation and string functions, looked up at run time so that a Windows
// without the runtime fails with a result code instead of refusing to start
// the agent, and the interfaces of winrt_ocr_abi.h.
#include "platform/ocr.h"

#include <windows.h>

#include <map>
#include <memory>
#include <utility>

#include "base/format.h"
#include "platform/win/com_ref.h"
#include "platform/win/winrt_ocr_abi.h"
#include "text/byte_text.h"

namespace orvik::platform {
namespace {

using namespace orvik::winrt;

// RoInitialize's answer when this thread was already initialized in the other apartment mode;
// start accepts it and goes on, since the runtime can be used either way.
constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106);  // RPC_E_CHANGED_MODE
// The mode value passed to RoInitialize for a single-threaded apartment.
constexpr int kRoInitSingleThreaded = 0;

// Prints the code as eight upper-case hex digits; kChangedMode, for example, prints as HRESULT
// 0x80010106.
std::string hresultText(HRESULT hr) { return fmt("HRESULT 0x%08X", static_cast<std::uint32_t>(hr)); }

// The duration as the time-out message prints it: 10s, 250ms, 1.5s.
std::string durationText(std::chrono::milliseconds d) {
  // Worked cases: 250 gives "250ms"; 10000 gives "10" with no fraction and so "10s"; 1500 gives
  // "1", then "500" trimmed to "5", so "1.5s".
  auto ms = d.count();
  if (ms == 0) return "0s";
  if (ms < 1000) return fmt("%dms", ms);
  std::string s = fmt("%d", ms / 1000);
  if (auto frac = ms % 1000) {
    std::string f = fmt("%03d", frac);
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + "s";
}

// Entry points of combase.dll, null until load finds them. The single instance from combase() is
// shared by start and HString.
struct Combase {
  HRESULT(WINAPI* roInitialize)(int) = nullptr;
  HRESULT(WINAPI* getActivationFactory)(HStr, REFIID, void**) = nullptr;
  HRESULT(WINAPI* createString)(const wchar_t*, UINT32, HStr*) = nullptr;
  HRESULT(WINAPI* deleteString)(HStr) = nullptr;
  const wchar_t*(WINAPI* rawBuffer)(HStr, UINT32*) = nullptr;

  // The functions, or the result code of their absence.
  HRESULT load() {
    HMODULE m = LoadLibraryW(L"combase.dll");  // kept: the runtime lives as long as the agent
    if (!m) return HRESULT_FROM_WIN32(GetLastError());
    // Casts GetProcAddress's result through void* to the member's own pointer type, and reports
    // whether the name was found.
    auto find = [m](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(reinterpret_cast<void*>(GetProcAddress(m, name)));
      return f != nullptr;
    };
    // Stops at the first missing name; any found before it stay set, but the whole load counts as
    // failed.
    if (!find(roInitialize, "RoInitialize") || !find(getActivationFactory, "RoGetActivationFactory") ||
        !find(createString, "WindowsCreateString") || !find(deleteString, "WindowsDeleteString") ||
        !find(rawBuffer, "WindowsGetStringRawBuffer"))
      return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return S_OK;
  }
};

Combase& combase() {
  static Combase c;
  return c;
}

// The one owner of an HSTRING.
class HString {
 public:
  HString() = default;
  ~HString() { reset(); }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;

  // Copies the UTF-16 text into a new HSTRING, and turns a WindowsCreateString failure into an
  // error.
  static Result<HString> make(const std::wstring& s) {
    HString h;
    HRESULT hr = combase().createString(s.c_str(), static_cast<UINT32>(s.size()), &h.h_);
    if (FAILED(hr)) return fail("WindowsCreateString: " + hresultText(hr));
    return h;
  }
  HString(HString&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  HStr get() const { return h_; }
  // Frees any held string first, so a call that writes through this out-pointer does not leak the
  // old one.
  HStr* put() {
    reset();
    return &h_;
  }
  // A null handle gives an empty string. Otherwise the raw buffer's n UTF-16 units are converted
  // by count, so no terminator is needed.
  std::string utf8() const {
    if (!h_) return {};
    UINT32 n = 0;
    const wchar_t* p = combase().rawBuffer(h_, &n);
    return text::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(p), n));
  }

 private:
  void reset() {
    // exchange clears h_ before the delete, so a second reset deletes nothing.
    if (h_) combase().deleteString(std::exchange(h_, nullptr));
  }
  HStr h_ = nullptr;
};

// The one owner of a runtime reference.
template <class T>
using Ref = ComRef<T>;

// Converts UTF-8 in two passes: the first measures, the second fills. Empty input returns early,
// because a zero-length conversion fails and reports 0.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

class WinOcr final : public OcrPort {
 public:
  // start runs only on the first call. Its result, success or error, is returned by every later
  // call, so a failed start is never retried.
  ErrorValue init() override {
    if (!started_) {
      started_ = true;
      initError_ = start();
    }
    return initError_;
  }

  std::uint32_t maxImageDimension() override { return maxDimension_; }

  // Creates the engine for tag on first use and caches it; a cached tag returns at once. An empty
  // tag asks for an engine from the user's profile languages.
  ErrorValue engineFor(const std::string& tag) override {
    if (auto e = init()) return e;
    if (engines_.count(tag)) return std::nullopt;
    Ref<IOcrEngineAbi> engine;
    if (!tag.empty()) {
      Ref<ILanguageAbi> language;
      auto name = HString::make(wide(tag));
      if (!name) return Error(fmt("language %q: %v", tag, name.error()));
      if (HRESULT hr = languages_->CreateLanguage(name->get(), language.put()); FAILED(hr))
        return Error(fmt("language %q: %v", tag, hresultText(hr)));
      if (HRESULT hr = ocr_->TryCreateFromLanguage(language.get(), engine.put()); FAILED(hr))
        return Error(hresultText(hr));
    } else if (HRESULT hr = ocr_->TryCreateFromUserProfileLanguages(engine.put()); FAILED(hr)) {
      return Error(hresultText(hr));
    }
    // The TryCreate calls can succeed yet leave engine null when no recognizer exists. Nothing is
    // cached then, so a later call tries again.
    if (!engine) return Error(fmt("no Windows OCR engine for language %q (install its OCR language pack)", tag));
    engines_.emplace(tag, std::move(engine));
    return std::nullopt;
  }

  // Clears lines, makes sure the engine exists, and turns the BGRA pixels into a SoftwareBitmap.
  // It then starts recognition, waits up to timeout, and reads the lines.
  ErrorValue recognize(const std::string& tag, std::string_view bgra, std::int32_t width, std::int32_t height,
                       std::chrono::milliseconds timeout, std::vector<OcrRawLine>& lines) override {
    lines.clear();
    if (auto e = engineFor(tag)) return e;
    Ref<ISoftwareBitmapAbi> bitmap;
    {
      // The bitmap is made as a copy from the buffer, so the buffer is released at the end of this
      // block.
      Ref<IBufferAbi> buffer;
      // The const_cast is needed only because the ABI takes a non-const pointer.
      auto* bytes = reinterpret_cast<BYTE*>(const_cast<char*>(bgra.data()));
      if (HRESULT hr = buffers_->CreateFromByteArray(static_cast<std::uint32_t>(bgra.size()), bytes, buffer.put());
          FAILED(hr))
        return Error("CreateFromByteArray: " + hresultText(hr));
      if (HRESULT hr = bitmaps_->CreateCopyFromBuffer(buffer.get(), kBitmapPixelFormatBgra8, width, height,
                                                      bitmap.put());
          FAILED(hr))
        return Error("SoftwareBitmap.CreateCopyFromBuffer: " + hresultText(hr));
    }
    Ref<IAsyncOperationAbi<IOcrResultAbi>> operation;
    // engineFor succeeded, so tag is already present and operator[] inserts no empty engine.
    if (HRESULT hr = engines_[tag]->RecognizeAsync(bitmap.get(), operation.put()); FAILED(hr))
      return Error("RecognizeAsync: " + hresultText(hr));
    Ref<IOcrResultAbi> result;
    if (auto e = wait(operation.get(), timeout, result)) return e;
    return readLines(result.get(), lines);
  }

 private:
  // Loads combase and initializes the runtime on this thread. It then gets the four activation
  // factories and the largest image dimension. The first failure stops it.
  ErrorValue start() {
    if (HRESULT hr = combase().load(); FAILED(hr)) return Error("RoInitialize: " + hresultText(hr));
    HRESULT hr = combase().roInitialize(kRoInitSingleThreaded);
    if (FAILED(hr) && hr != kChangedMode) return Error("RoInitialize: " + hresultText(hr));
    // Each entry pairs a runtime class name and its interface id with the member that receives the
    // factory.
    const struct {
      const wchar_t* name;
      const GUID& iid;
      void** out;
    } classes[] = {
        {kOcrEngineClass, kIidOcrEngineStatics, ocr_.putVoid()},
        {kLanguageClass, kIidLanguageFactory, languages_.putVoid()},
        {kSoftwareBitmapClass, kIidSoftwareBitmapStatics, bitmaps_.putVoid()},
        {kCryptographicBufferClass, kIidCryptographicBufferStatics, buffers_.putVoid()},
    };
    for (const auto& c : classes) {
      auto name = HString::make(c.name);
      if (!name) return name.error();
      // A failure names the class in the error, converted from its wide name.
      if (HRESULT got = combase().getActivationFactory(name->get(), c.iid, c.out); FAILED(got))
        return Error(fmt("%s: %v", text::utf16ToUtf8(reinterpret_cast<const char16_t*>(c.name)), hresultText(got)));
    }
    // If this fails, maxDimension_ stays 0 and init keeps reporting the error.
    if (HRESULT got = ocr_->get_MaxImageDimension(&maxDimension_); FAILED(got)) return Error(hresultText(got));
    return std::nullopt;
  }

  // Polls the status about once a millisecond until the operation completes, is canceled, fails,
  // or the deadline passes. A zero timeout allows one check.
  static ErrorValue wait(IAsyncOperationAbi<IOcrResultAbi>* operation, std::chrono::milliseconds timeout,
                         Ref<IOcrResultAbi>& result) {
    Ref<IAsyncInfoAbi> info;
    if (HRESULT hr = operation->QueryInterface(kIidAsyncInfo, info.putVoid()); FAILED(hr))
      return Error(hresultText(hr));
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::int32_t status = kAsyncStarted;
      if (HRESULT hr = info->get_Status(&status); FAILED(hr)) return Error(hresultText(hr));
      switch (status) {
        case kAsyncCompleted: {
          HRESULT hr = operation->GetResults(result.put());
          // Close comes only after GetResults, because the results cannot be read once the
          // operation is closed.
          info->Close();
          if (FAILED(hr)) return Error(hresultText(hr));
          return std::nullopt;
        }
        case kAsyncCanceled:
          return Error("OCR was canceled");
        case kAsyncError: {
          HRESULT code = S_OK;
          if (HRESULT hr = info->get_ErrorCode(&code); FAILED(hr)) return Error(hresultText(hr));
          return Error(fmt("OCR failed: %v", hresultText(code)));
        }
        default:
          break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        // On time-out the operation is asked to cancel, but the call does not wait for it to stop.
        info->Cancel();
        return Error("OCR timed out after " + durationText(timeout));
      }
      Sleep(1);
    }
  }

  // Appends one OcrRawLine per line and one OcrRawWord per word, each with its bounding rectangle
  // and UTF-8 text. A failed read returns at once and leaves what was already appended.
  static ErrorValue readLines(IOcrResultAbi* result, std::vector<OcrRawLine>& out) {
    Ref<IVectorViewAbi<IOcrLineAbi>> lines;
    if (HRESULT hr = result->get_Lines(lines.put()); FAILED(hr)) return Error(hresultText(hr));
    std::uint32_t lineCount = 0;
    if (HRESULT hr = lines->get_Size(&lineCount); FAILED(hr)) return Error(hresultText(hr));
    for (std::uint32_t i = 0; i < lineCount; ++i) {
      Ref<IOcrLineAbi> line;
      if (HRESULT hr = lines->GetAt(i, line.put()); FAILED(hr)) return Error(hresultText(hr));
      Ref<IVectorViewAbi<IOcrWordAbi>> words;
      if (HRESULT hr = line->get_Words(words.put()); FAILED(hr)) return Error(hresultText(hr));
      std::uint32_t wordCount = 0;
      if (HRESULT hr = words->get_Size(&wordCount); FAILED(hr)) return Error(hresultText(hr));
      // The line is appended before its words, so a line with no words still appears, empty.
      OcrRawLine& kept = out.emplace_back();
      for (std::uint32_t j = 0; j < wordCount; ++j) {
        Ref<IOcrWordAbi> word;
        if (HRESULT hr = words->GetAt(j, word.put()); FAILED(hr)) return Error(hresultText(hr));
        RectF r{};
        if (HRESULT hr = word->get_BoundingRect(&r); FAILED(hr)) return Error(hresultText(hr));
        OcrRawWord& w = kept.words.emplace_back();
        w.x = r.x;
        w.y = r.y;
        w.w = r.width;
        w.h = r.height;
        // Each word gets a fresh HString, so its text is freed when the loop iteration ends.
        HString text;
        if (HRESULT hr = word->get_Text(text.put()); FAILED(hr)) return Error(hresultText(hr));
        w.text = text.utf8();
      }
    }
    return std::nullopt;
  }

  // Set on the first init. initError_ holds that call's outcome for every later one.
  bool started_ = false;
  ErrorValue initError_;
  // The activation factories, filled by start through putVoid.
  Ref<IOcrEngineStaticsAbi> ocr_;
  Ref<ILanguageFactoryAbi> languages_;
  Ref<ISoftwareBitmapStaticsAbi> bitmaps_;
  Ref<ICryptographicBufferStaticsAbi> buffers_;
  // Zero until start reads it from the engine statics.
  std::uint32_t maxDimension_ = 0;
  // Engines keyed by language tag; the empty tag holds the user-profile engine.
  std::map<std::string, Ref<IOcrEngineAbi>> engines_;
};

}  // namespace

// Each call gives a new engine port that is not yet started; ocrPort keeps one shared instance.
std::unique_ptr<OcrPort> newOcrPort() { return std::make_unique<WinOcr>(); }

OcrPort& ocrPort() {
  // Never destroyed: the runtime's objects may not be released after the
  // runtime's DLLs have gone at process exit.
  static OcrPort* port = newOcrPort().release();
  return *port;
}

}  // namespace orvik::platform
