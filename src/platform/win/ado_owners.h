// Owners for what automation hands out: a VARIANT cleared, a BSTR freed, a
// COM reference released and a safe array's data unlocked on every way out.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "platform/win/com_ref.h"

#include <string>
#include <utility>

namespace orvik::platform {

class VariantOwner {
 public:
  VariantOwner() { VariantInit(&v_); }
  ~VariantOwner() { VariantClear(&v_); }
  VariantOwner(const VariantOwner&) = delete;
  VariantOwner& operator=(const VariantOwner&) = delete;
  VARIANT* get() { return &v_; }
  const VARIANT& operator*() const { return v_; }
  const VARIANT* operator->() const { return &v_; }
  // Clears what it held and gives the empty variant to be filled.
  VARIANT* reset() {
    VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

class BstrOwner {
 public:
  BstrOwner() = default;
  explicit BstrOwner(BSTR b) : b_(b) {}
  ~BstrOwner() { SysFreeString(b_); }
  BstrOwner(const BstrOwner&) = delete;
  BstrOwner& operator=(const BstrOwner&) = delete;
  BSTR get() const { return b_; }
  // Gives the string up to a VARIANT that frees it from then on.
  BSTR release() { return std::exchange(b_, nullptr); }

 private:
  BSTR b_ = nullptr;
};

// A safe array's data, locked while the owner lives.
class ArrayData {
 public:
  explicit ArrayData(SAFEARRAY* a) : a_(a) { hr_ = SafeArrayAccessData(a_, &data_); }
  ~ArrayData() {
    if (SUCCEEDED(hr_)) SafeArrayUnaccessData(a_);
  }
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  HRESULT result() const { return hr_; }
  void* data() const { return data_; }

 private:
  SAFEARRAY* a_;
  void* data_ = nullptr;
  HRESULT hr_ = E_FAIL;
};

}  // namespace orvik::platform
