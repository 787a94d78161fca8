// The Windows Runtime interfaces of text recognition, declared by their
// published method order (the compiler's SDK has no headers for them). Only
// the methods the agent calls are given real signatures; the others keep
// their place in the table. Shared with the tests' stand-in runtime.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace orvik::winrt {

// An HSTRING: opaque, made and ended by combase.
struct HStringHeader;
using HStr = HStringHeader*;

// {AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90}
inline constexpr GUID kIidInspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
// {00000035-0000-0000-C000-000000000046}
inline constexpr GUID kIidActivationFactory = {0x00000035, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
// Declares, as C++ virtual tables, the Windows Runtime interfaces the agent uses to recognize text
// in a bitmap, with their interface ids and the class names used for activation. Each interface
// derives from IInspectableAbi, so its own methods follow IUnknown's three entries and
// IInspectable's three. Unused methods are kept as slots returning E_NOTIMPL so that later methods
// keep their index. From the signatures, bytes become an IBuffer through CryptographicBuffer, and
// the buffer becomes a bitmap through SoftwareBitmap. An engine from OcrEngine's statics
// recognizes the bitmap asynchronously, and the result's lines and words are read through vector
// views.
inline constexpr GUID kIidAsyncInfo = {0x00000036, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID kIidOcrEngineStatics = {0x5bffa85a, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xd4, 0x28, 0xa8}};
inline constexpr GUID kIidLanguageFactory = {0x9b0252ac, 0x0c27, 0x44f8, {0xb7, 0x92, 0x97, 0x93, 0xfb, 0x66, 0xc6, 0x3e}};
inline constexpr GUID kIidSoftwareBitmapStatics = {0xdf0385db, 0x672f, 0x4a9d, {0x80, 0x6e, 0xc2, 0x44, 0x2f, 0x34, 0x3e, 0x86}};
inline constexpr GUID kIidCryptographicBufferStatics = {0x320b7e22, 0x3cb0, 0x4cdf, {0x86, 0x63, 0x1d, 0x28, 0x91, 0x00, 0x65, 0xeb}};
inline constexpr GUID kIidOcrEngine = {0x5a14bc41, 0x5b76, 0x3140, {0xb6, 0x80, 0x88, 0x25, 0x56, 0x26, 0x83, 0xac}};
inline constexpr GUID kIidOcrResult = {0x9bd235b2, 0x175b, 0x3d6a, {0x92, 0xe2, 0x38, 0x8c, 0x20, 0x6e, 0x2f, 0x63}};
inline constexpr GUID kIidOcrLine = {0x0043a16f, 0xe31f, 0x3a24, {0x89, 0x9c, 0xd4, 0x44, 0xbd, 0x08, 0x81, 0x24}};
inline constexpr GUID kIidOcrWord = {0x3c2a477a, 0x5cd9, 0x3525, {0xba, 0x2a, 0x23, 0xd1, 0xe0, 0xa6, 0x8a, 0x1d}};

inline constexpr const wchar_t* kOcrEngineClass = L"Windows.Media.Ocr.OcrEngine";
inline constexpr const wchar_t* kLanguageClass = L"Windows.Globalization.Language";
inline constexpr const wchar_t* kSoftwareBitmapClass = L"Windows.Graphics.Imaging.SoftwareBitmap";
inline constexpr const wchar_t* kCryptographicBufferClass = L"Windows.Security.Cryptography.CryptographicBuffer";

inline constexpr std::int32_t kBitmapPixelFormatBgra8 = 87;

// These are the values get_Status reports; GetResults is only meaningful once the status is
// kAsyncCompleted, and on kAsyncError the failure comes from get_ErrorCode.
enum AsyncStatusValue : std::int32_t { kAsyncStarted = 0, kAsyncCompleted = 1, kAsyncCanceled = 2, kAsyncError = 3 };

// Four floats in this order, the layout get_BoundingRect writes.
struct RectF {
  float x, y, width, height;
};

// A method the agent never calls, kept for its place in the table (and
// answered "not implemented" by the tests' stand-in).
#define ORVIK_WINRT_SLOT(name) \
  virtual HRESULT STDMETHODCALLTYPE name() { return E_NOTIMPL; }

// IUnknown already holds three entries, so each method declared here and in derived interfaces
// lands at a fixed index after them; a reordered or missing declaration would call a different
// method.
struct IInspectableAbi : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, GUID** iids) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HStr* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(std::int32_t* level) = 0;
};

struct IActivationFactoryAbi : IInspectableAbi {
  virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectableAbi** instance) = 0;
};

struct IAsyncInfoAbi : IInspectableAbi {
  virtual HRESULT STDMETHODCALLTYPE get_Id(std::uint32_t* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(std::int32_t* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// IAsyncOperation<T>, whose interface id depends on T; reached through the
// object's IAsyncInfo, never asked for by id.
template <class T>
struct IAsyncOperationAbi : IInspectableAbi {
  // The two handler slots come before GetResults, which therefore sits third after IInspectable's
  // entries.
  ORVIK_WINRT_SLOT(put_Completed);
  ORVIK_WINRT_SLOT(get_Completed);
  virtual HRESULT STDMETHODCALLTYPE GetResults(T** results) = 0;
};

// IVectorView<T> for a runtime class T.
template <class T>
struct IVectorViewAbi : IInspectableAbi {
  // GetAt and get_Size are the first two entries; the slots after them fill out the rest of the
  // table.
  virtual HRESULT STDMETHODCALLTYPE GetAt(std::uint32_t index, T** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(std::uint32_t* size) = 0;
  ORVIK_WINRT_SLOT(IndexOf);
  ORVIK_WINRT_SLOT(GetMany);
};

// All its methods are slots; the language is only passed on to TryCreateFromLanguage as it is.
struct ILanguageAbi : IInspectableAbi {
  ORVIK_WINRT_SLOT(get_LanguageTag);
  ORVIK_WINRT_SLOT(get_DisplayName);
  ORVIK_WINRT_SLOT(get_NativeName);
  ORVIK_WINRT_SLOT(get_Script);
};

struct ILanguageFactoryAbi : IInspectableAbi {
  // The tag is an HSTRING made by combase; the language comes back through the second parameter.
  virtual HRESULT STDMETHODCALLTYPE CreateLanguage(HStr tag, ILanguageAbi** language) = 0;
};

struct IBufferAbi : IInspectableAbi {
  virtual HRESULT STDMETHODCALLTYPE get_Capacity(std::uint32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Length(std::uint32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Length(std::uint32_t value) = 0;
};

struct ICryptographicBufferStaticsAbi : IInspectableAbi {
  ORVIK_WINRT_SLOT(Compare);
  ORVIK_WINRT_SLOT(GenerateRandom);
  ORVIK_WINRT_SLOT(GenerateRandomNumber);
  // Makes a buffer from length bytes at value; the three slots before it put it at the fourth own
  // method.
  virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(std::uint32_t length, BYTE* value, IBufferAbi** buffer) = 0;
  ORVIK_WINRT_SLOT(CopyToByteArray);
  ORVIK_WINRT_SLOT(DecodeFromHexString);
  ORVIK_WINRT_SLOT(EncodeToHexString);
  ORVIK_WINRT_SLOT(DecodeFromBase64String);
  ORVIK_WINRT_SLOT(EncodeToBase64String);
  ORVIK_WINRT_SLOT(ConvertStringToBinary);
  ORVIK_WINRT_SLOT(ConvertBinaryToString);
};

// No own methods are declared: a bitmap is only created and handed to RecognizeAsync.
struct ISoftwareBitmapAbi : IInspectableAbi {};

struct ISoftwareBitmapStaticsAbi : IInspectableAbi {
  ORVIK_WINRT_SLOT(Copy);
  ORVIK_WINRT_SLOT(Convert);
  ORVIK_WINRT_SLOT(ConvertWithAlpha);
  // Width and height are signed, and the format is a pixel format value such as
  // kBitmapPixelFormatBgra8.
  virtual HRESULT STDMETHODCALLTYPE CreateCopyFromBuffer(IBufferAbi* source, std::int32_t format, std::int32_t width,
                                                         std::int32_t height, ISoftwareBitmapAbi** bitmap) = 0;
  ORVIK_WINRT_SLOT(CreateCopyWithAlphaFromBuffer);
  ORVIK_WINRT_SLOT(CreateCopyFromSurfaceAsync);
  ORVIK_WINRT_SLOT(CreateCopyWithAlphaFromSurfaceAsync);
};

struct IOcrWordAbi : IInspectableAbi {
  virtual HRESULT STDMETHODCALLTYPE get_BoundingRect(RectF* rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HStr* text) = 0;
};

struct IOcrLineAbi : IInspectableAbi {
  // Each line's words come as a vector view, and each word gives its text and bounding rectangle.
  virtual HRESULT STDMETHODCALLTYPE get_Words(IVectorViewAbi<IOcrWordAbi>** words) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HStr* text) = 0;
};

struct IOcrResultAbi : IInspectableAbi {
  virtual HRESULT STDMETHODCALLTYPE get_Lines(IVectorViewAbi<IOcrLineAbi>** lines) = 0;
  ORVIK_WINRT_SLOT(get_TextAngle);
  ORVIK_WINRT_SLOT(get_Text);
};

struct IOcrEngineAbi : IInspectableAbi {
  // Returns at once with an operation; the result is reached through its IAsyncInfo status and
  // then GetResults.
  virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(ISoftwareBitmapAbi* bitmap,
                                                   IAsyncOperationAbi<IOcrResultAbi>** operation) = 0;
  ORVIK_WINRT_SLOT(get_RecognizerLanguage);
};

struct IOcrEngineStaticsAbi : IInspectableAbi {
  // The largest width or height, in pixels, that the engine accepts for a bitmap.
  virtual HRESULT STDMETHODCALLTYPE get_MaxImageDimension(std::uint32_t* value) = 0;
  ORVIK_WINRT_SLOT(get_AvailableRecognizerLanguages);
  ORVIK_WINRT_SLOT(IsLanguageSupported);
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(ILanguageAbi* language, IOcrEngineAbi** engine) = 0;
  // Creates an engine for the user's profile languages instead of one named language.
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngineAbi** engine) = 0;
};

#undef ORVIK_WINRT_SLOT

}  // namespace orvik::winrt
