// Building blocks of the platform's own COM objects. Not part of the Win32
// interface: only the win32 layer's sources include it.
#ifdef _WIN32
#error "The Linux stand-in of the Windows pieces: Windows builds use the system's own (platform/winsdk)."
#endif
#pragma once

#include "win32/com.h"

#include <atomic>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

namespace win32_internal {

// Runs a COM method's body: exceptions never cross a COM boundary.
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Reference counting and QueryInterface for an object implementing one
// chain of interfaces (Interface and its bases). Derived lists the IIDs it
// answers to as `static constexpr std::initializer_list<const IID*>
// kInterfaces` (IID_IUnknown included).
template <class Derived, class Interface>
class ComObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    for (const IID* iid : Derived::kInterfaces) {
      if (IsEqualIID(*iid, riid)) {
        *ppvObject = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // The last reference owns the object.
    if (left == 0) std::unique_ptr<Derived> last(static_cast<Derived*>(this));
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// A new object with its first reference, held by the result.
template <class Derived, class... Args>
ComPtr<Derived> MakeComObject(Args&&... args) {
  ComPtr<Derived> object;
  object.Attach(std::make_unique<Derived>(std::forward<Args>(args)...).release());
  return object;
}

// Hands a reference out through a COM out parameter.
template <class Interface, class Object>
HRESULT ReturnObject(ComPtr<Object> object, Interface** out) {
  *out = ComPtr<Interface>(std::move(object)).Detach();
  return S_OK;
}

// The imaging factory, created by CoCreateInstance.
HRESULT CreateImagingFactory(REFIID riid, void** ppv);

// The HRESULT for an errno value from opening or reading a file.
HRESULT ErrnoToHResult(int error);

}  // namespace win32_internal
