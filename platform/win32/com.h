// The COM pieces the system and its clients use: result codes, GUIDs,
// IUnknown and IStream with COM's binary layout (abstract classes, COM's
// method order, no virtual destructor, 32-bit HRESULT and ULONG), so that a
// client's own IStream works; start-up, object creation, and the memory and
// file stream factories. Usable from C, where the interfaces are structures
// of method tables (lpVtbl) with the same layout.
#ifdef _WIN32
#error "The Linux stand-in of the Windows pieces: Windows builds use the system's own (platform/winsdk)."
#endif
#ifndef KORVANE_WIN32_COM_H
#define KORVANE_WIN32_COM_H

#include <stddef.h>

#include "win32/wintypes.h"

#ifdef __cplusplus
#include <cstring>
#else
#include <string.h>
#endif

// ---- Result codes --------------------------------------------------------

typedef LONG HRESULT;

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_ABORT ((HRESULT)0x80004004u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#define E_HANDLE ((HRESULT)0x80070006u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)

#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001u)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002u)
#define STG_E_PATHNOTFOUND ((HRESULT)0x80030003u)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005u)
#define STG_E_INSUFFICIENTMEMORY ((HRESULT)0x80030008u)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009u)
#define STG_E_SEEKERROR ((HRESULT)0x80030019u)
#define STG_E_WRITEFAULT ((HRESULT)0x8003001Du)
#define STG_E_READFAULT ((HRESULT)0x8003001Eu)
#define STG_E_FILEALREADYEXISTS ((HRESULT)0x80030050u)
#define STG_E_INVALIDPARAMETER ((HRESULT)0x80030057u)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070u)
#define STG_E_INVALIDFLAG ((HRESULT)0x800300FFu)

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3u)

// Win32 error codes seen through HRESULT_FROM_WIN32.
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
static inline HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return error == 0 ? S_OK : (HRESULT)((error & 0xFFFFu) | 0x80070000u);
}

// ---- GUIDs ---------------------------------------------------------------

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
#define KORVANE_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

constexpr HRESULT MakeHResult(uint32_t code) { return static_cast<HRESULT>(code); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
static_assert(sizeof(GUID) == 16);
#else
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;
#define KORVANE_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#define IsEqualGUID(a, b) (memcmp((a), (b), sizeof(GUID)) == 0)
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#endif

KORVANE_DEFINE_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
KORVANE_DEFINE_GUID(IID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
KORVANE_DEFINE_GUID(CLSID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
KORVANE_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
KORVANE_DEFINE_GUID(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77,
                    0x3D);
KORVANE_DEFINE_GUID(IID_IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// ---- Interfaces ------------------------------------------------------------

typedef WCHAR* LPOLESTR;
typedef const WCHAR* LPCOLESTR;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef enum tagSTREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 } STREAM_SEEK;

#define STGTY_STREAM 2u
#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u

typedef struct tagSTATSTG {
  LPOLESTR pwcsName;  // allocated with CoTaskMemAlloc; null when the stream has no name
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

#ifdef __cplusplus

// COM objects are destroyed by their last Release, never through an
// interface pointer: the destructors are protected and not virtual, which
// keeps the tables exactly the methods below.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  virtual HRESULT Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};

#else

// The same interfaces for C: a pointer to the method table, methods in the
// same order, the object itself as first argument.
typedef struct IUnknown IUnknown;
typedef struct ISequentialStream ISequentialStream;
typedef struct IStream IStream;

#define KORVANE_IUNKNOWN_METHODS(T)                                  \
  HRESULT (*QueryInterface)(T * This, REFIID riid, void** ppvObject); \
  ULONG (*AddRef)(T * This);                                          \
  ULONG (*Release)(T * This);
#define KORVANE_ISEQUENTIALSTREAM_METHODS(T)                          \
  KORVANE_IUNKNOWN_METHODS(T)                                         \
  HRESULT (*Read)(T * This, void* pv, ULONG cb, ULONG* pcbRead);      \
  HRESULT (*Write)(T * This, const void* pv, ULONG cb, ULONG* pcbWritten);

typedef struct IUnknownVtbl {
  KORVANE_IUNKNOWN_METHODS(IUnknown)
} IUnknownVtbl;
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

typedef struct ISequentialStreamVtbl {
  KORVANE_ISEQUENTIALSTREAM_METHODS(ISequentialStream)
} ISequentialStreamVtbl;
struct ISequentialStream {
  const ISequentialStreamVtbl* lpVtbl;
};

typedef struct IStreamVtbl {
  KORVANE_ISEQUENTIALSTREAM_METHODS(IStream)
  HRESULT (*Seek)(IStream* This, LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition);
  HRESULT (*SetSize)(IStream* This, ULARGE_INTEGER libNewSize);
  HRESULT (*CopyTo)(IStream* This, IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                    ULARGE_INTEGER* pcbWritten);
  HRESULT (*Commit)(IStream* This, DWORD grfCommitFlags);
  HRESULT (*Revert)(IStream* This);
  HRESULT (*LockRegion)(IStream* This, ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType);
  HRESULT (*UnlockRegion)(IStream* This, ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType);
  HRESULT (*Stat)(IStream* This, STATSTG* pstatstg, DWORD grfStatFlag);
  HRESULT (*Clone)(IStream* This, IStream** ppstm);
} IStreamVtbl;
struct IStream {
  const IStreamVtbl* lpVtbl;
};

#endif

// ---- Storage modes ---------------------------------------------------------

#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u
#define STGM_SHARE_EXCLUSIVE 0x00000010u
#define STGM_SHARE_DENY_WRITE 0x00000020u
#define STGM_SHARE_DENY_READ 0x00000030u
#define STGM_SHARE_DENY_NONE 0x00000040u
#define STGM_FAILIFTHERE 0x00000000u
#define STGM_CREATE 0x00001000u

#define STGC_DEFAULT 0u

#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

// ---- Functions ---------------------------------------------------------

#define CLSCTX_INPROC_SERVER 0x1u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_MULTITHREADED 0x0u

#ifdef __cplusplus
extern "C" {
#endif

// Counts per thread: S_OK for a thread's first call, S_FALSE for the ones
// after it; each successful call is balanced by CoUninitialize. Objects can
// be created and used on any thread; there are no apartments to marshal
// between.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize(void);

// Creates an object of a class the platform provides: the imaging factory
// (CLSID_WICImagingFactory, declared with the imaging component). Others
// fail with REGDB_E_CLASSNOTREG; an outer object with CLASS_E_NOAGGREGATION.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex digits of either case).
// A malformed text gives CO_E_CLASSSTRING / E_INVALIDARG and leaves the
// GUID as GUID_NULL; a null text gives GUID_NULL and S_OK.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
// Writes the "{...}" form (39 units with the null); returns the units
// written, 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

LPVOID CoTaskMemAlloc(size_t cb);
void CoTaskMemFree(LPVOID pv);

// A growable memory stream holding a copy of the cbInit bytes at pInit
// (none when pInit is null); position 0, one reference. Null when out of
// memory.
IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit);
// A stream over a file. STGM_READ / STGM_WRITE / STGM_READWRITE select the
// access; STGM_CREATE creates or truncates it; without STGM_CREATE, fCreate
// TRUE creates a new file and fails if it exists; otherwise the file must
// exist. Share modes are accepted and not enforced. Errors are
// HRESULT_FROM_WIN32 codes (file or path not found, access denied...).
HRESULT SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate,
                               IStream* pstmTemplate, IStream** ppstm);

#ifdef __cplusplus
}  // extern "C"

// Counted references (ComPtr) for the platform's own objects; the template
// is a portable piece, which the layers above include themselves.
#include "common/ComPtr.h"

#endif  // __cplusplus

#endif  // KORVANE_WIN32_COM_H
