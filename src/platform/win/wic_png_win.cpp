#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <vector>

#include "base/format.h"
#include "platform/wic_png.h"

namespace orvik::platform {
namespace {

template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
};

struct GlobalMem {
  HGLOBAL h = nullptr;
  ~GlobalMem() {
    if (h) GlobalFree(h);
  }
};

Status check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return {};
  return fail(fmt("png: WIC %s: %#x", what, static_cast<std::uint32_t>(hr)));
}

}  // namespace

Result<std::string> encodePNGWIC(std::int32_t width, std::int32_t height, const std::uint8_t* rgba) {
  if (width <= 0 || height <= 0) return fail("png: invalid image size");
  ComPtr<IWICImagingFactory> factory;
  if (auto st = check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put())),
                      "factory");
      !st)
    return st.error();
  ComPtr<IStream> stream;
  if (auto st = check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), "stream"); !st) return st.error();
  ComPtr<IWICBitmapEncoder> encoder;
  if (auto st = check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()), "encoder"); !st)
    return st.error();
  if (auto st = check(encoder->Initialize(stream.p, WICBitmapEncoderNoCache), "initialise"); !st) return st.error();
  ComPtr<IWICBitmapFrameEncode> frame;
  if (auto st = check(encoder->CreateNewFrame(frame.put(), nullptr), "frame"); !st) return st.error();
  if (auto st = check(frame->Initialize(nullptr), "frame initialise"); !st) return st.error();
  if (auto st = check(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)), "size"); !st)
    return st.error();
  // The PNG encoder takes BGRA everywhere; RGBA only on newer systems.
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (auto st = check(frame->SetPixelFormat(&format), "pixel format"); !st) return st.error();
  const size_t stride = static_cast<size_t>(width) * 4;
  std::vector<BYTE> row(stride);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rgba + stride * static_cast<size_t>(y);
    for (size_t x = 0; x < stride; x += 4) {
      row[x] = src[x + 2];
      row[x + 1] = src[x + 1];
      row[x + 2] = src[x];
      row[x + 3] = src[x + 3];
    }
    if (auto st = check(frame->WritePixels(1, static_cast<UINT>(stride), static_cast<UINT>(stride), row.data()),
                        "write");
        !st)
      return st.error();
  }
  if (auto st = check(frame->Commit(), "frame commit"); !st) return st.error();
  if (auto st = check(encoder->Commit(), "commit"); !st) return st.error();
  HGLOBAL mem = nullptr;
  if (auto st = check(GetHGlobalFromStream(stream.p, &mem), "memory"); !st) return st.error();
  STATSTG stat{};
  if (auto st = check(stream->Stat(&stat, STATFLAG_NONAME), "stat"); !st) return st.error();
  const void* bytes = GlobalLock(mem);
  if (!bytes) return fail("png: WIC memory could not be read");
  std::string out(static_cast<const char*>(bytes), static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(mem);
  return out;
}

}  // namespace orvik::platform
