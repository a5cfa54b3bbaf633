// Counted references to COM objects, for every part of the system on every
// platform: it asks of T only the COM methods AddRef and Release, so it works
// with the system's own interfaces and with any platform's. Installed for
// the library's C++ clients (through win32/com.h), so it keeps to C++17.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

// Holds one counted reference and releases it on every way out.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference to p.
  explicit ComPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // From a reference to a derived interface or class.
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
  ComPtr(const ComPtr<U>& other) noexcept : ComPtr(static_cast<T*>(other.Get())) {}
  template <class U, std::enable_if_t<std::is_convertible_v<U*, T*>, int> = 0>
  ComPtr(ComPtr<U>&& other) noexcept : p_(other.Detach()) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Releases the reference held (if any).
  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Adopts a reference the caller already owns.
  void Attach(T* p) noexcept {
    Reset();
    p_ = p;
  }
  // Gives the reference up to the caller.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }
  // For out parameters: releases the current reference, then lets a callee
  // store a new one.
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &p_;
  }
  // The same as a void** for QueryInterface and CoCreateInstance.
  void** ReleaseAndGetVoidAddress() noexcept { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }
  void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

 private:
  T* p_ = nullptr;
};
