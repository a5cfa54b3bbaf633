// A client's own IStream, written as a client would, for the tests that hand
// streams to the platform or the library.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "win32/com.h"

namespace testing_support {

// A read-only IStream over bytes, written as a client would, whose reference
// count the test can read.
class ClientStream final : public IStream {
 public:
  explicit ClientStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~ClientStream() = default;

  ULONG References() const { return refs_; }
  ULONG Reads() const { return reads_; }
  // The bytes its reads delivered.
  std::uint64_t Delivered() const { return delivered_; }
  // A stream that misbehaves: it claims another size than it holds (its end
  // for seeks and Stat), fails every read, fails the reads that reach past an
  // offset (delivering what lies before it), or never ends (zeros after its
  // bytes).
  void ClaimSize(std::uint64_t size) { claimed_ = size; }
  void FailReads() { failReads_ = true; }
  void FailReadsFrom(std::uint64_t offset) { failFrom_ = offset; }
  void NeverEnd() { endless_ = true; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The test owns the object: the count only goes up and down.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    ++reads_;
    if (failReads_) {
      if (pcbRead) *pcbRead = 0;
      return E_FAIL;
    }
    const std::uint64_t end = std::min<std::uint64_t>(failFrom_, endless_ ? UINT64_MAX : bytes_.size());
    ULONG n = 0;
    if (position_ < end) {
      n = static_cast<ULONG>(std::min<std::uint64_t>(cb, end - position_));
      const std::uint64_t held = position_ < bytes_.size() ? std::min<std::uint64_t>(n, bytes_.size() - position_) : 0;
      if (held > 0) std::memcpy(pv, bytes_.data() + position_, held);
      std::memset(static_cast<std::uint8_t*>(pv) + held, 0, n - held);
      position_ += n;
      delivered_ += n;
    }
    if (pcbRead) *pcbRead = n;
    if (n < cb && position_ >= failFrom_) return STG_E_READFAULT;
    return n < cb ? S_FALSE : S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    const std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                              : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(position_)
                                                          : static_cast<std::int64_t>(Claimed());
    if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::uint64_t>(base + move.QuadPart);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = Claimed();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::uint64_t Claimed() const { return claimed_ != 0 ? claimed_ : bytes_.size(); }
  std::vector<std::uint8_t> bytes_;
  std::uint64_t claimed_ = 0;
  bool failReads_ = false;
  std::uint64_t failFrom_ = UINT64_MAX;
  bool endless_ = false;
  std::uint64_t delivered_ = 0;
  std::uint64_t position_ = 0;
  std::atomic<ULONG> refs_{1};
  ULONG reads_ = 0;
};

}  // namespace testing_support
