// The exports of the shared library: plain arguments in, the core's records
// and objects inside, a bitmap handle or a 32-bit Boolean out. No exception
// leaves an export: each answers its failure value instead, after everything
// it made has been released.
#include "library/KorvaneLibrary.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <mutex>
#include <thread>
#endif

#include "common/ComPtr.h"
#include "core/Korvane.h"
#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawLoader.h"
#include "streams/OLEStreamClass.h"
#include "wic/WICImageLoader.h"
#include "win32/kernel.h"

#if defined(KORVANE_ISOLATION) && !defined(_WIN32)
#include "isolation/WorkerPool.h"

// Defined (as non-zero) by a program that wants its first worker started
// while the library loads; see KorvaneLibrary.h.
extern "C" {
__attribute__((weak, visibility("default"))) extern const int KorvaneStartWorkerAtLoad;
}
#endif

static_assert(offsetof(TLoadOptionsEx, Loaders) == 0);
static_assert(offsetof(TLoadOptionsEx, LoadWidth) == 4);
static_assert(offsetof(TLoadOptionsEx, LoadHeight) == 8);
static_assert(offsetof(TLoadOptionsEx, KeepAspectRatio) == 12);
static_assert(offsetof(TLoadOptionsEx, DontResizeSmaller) == 16);
static_assert(offsetof(TLoadOptionsEx, Resampler) == 20);
static_assert(offsetof(TLoadOptionsEx, JPEGReducedMaxWidth) == 24);
static_assert(offsetof(TLoadOptionsEx, RAWUseCWB) == 28);
static_assert(offsetof(TLoadOptionsEx, RAWHalfSize) == 32);
static_assert(offsetof(TLoadResultEx, OriginalWidth) == 0);
static_assert(offsetof(TLoadResultEx, OriginalHeight) == 4);
static_assert(offsetof(TLoadResultEx, OriginalBitDepth) == 8);
static_assert(offsetof(TLoadResultEx, ImageFormat) == 12);
static_assert(offsetof(TLoadResultEx, LoaderUsed) == 16);
static_assert(offsetof(TImageInfoEx, ICCDescription) == 36);
static_assert(offsetof(TConvertRequest, SourceFileName) == 8);
static_assert(offsetof(TConvertRequest, Format) == 24);
static_assert(offsetof(TConvertRequest, Background) == 52);
static_assert(offsetof(TConvertResult, OutputHeight) == 28);

namespace KorvaneLibrary {

using namespace Korvane;

namespace {

constexpr BOOL BoolTrue = -1;
constexpr BOOL BoolFalse = 0;

// Writes the boundary options over options that already hold the defaults.
void OptionsFromEx(const TLoadOptionsEx& source, TLoadOptions& target) {
  target.Loaders = {};
  if (source.Loaders & 1) target.Loaders.Include(lkLibRAW);
  if (source.Loaders & 2) target.Loaders.Include(lkFreeImage);
  if (source.Loaders & 4) target.Loaders.Include(lkWIC);
  target.LoadWidth = source.LoadWidth;
  target.LoadHeight = source.LoadHeight;
  target.KeepAspectRatio = source.KeepAspectRatio != 0;
  target.DontResizeSmaller = source.DontResizeSmaller != 0;
  target.Resampler = source.Resampler;
  target.JPEGReducedMaxWidth = source.JPEGReducedMaxWidth;
  target.RAWUseCWB = source.RAWUseCWB != 0;
  target.RAWHalfSize = source.RAWHalfSize != 0;
}

// LoaderUsed crosses the boundary as the bit value of the Loaders mask.
TLoadResultEx ResultToEx(const TLoadResult& source) {
  TLoadResultEx target{};
  target.OriginalWidth = source.OriginalWidth;
  target.OriginalHeight = source.OriginalHeight;
  target.OriginalBitDepth = source.OriginalBitDepth;
  target.ImageFormat = source.ImageFormat;
  target.LoaderUsed = 1 << (source.LoaderUsed & 3);
  return target;
}

// A null pointer counts as an empty name.
std::u16string NameFrom(LPCWSTR text) {
  return text == nullptr ? std::u16string() : std::u16string(vcl::PChar16(text));
}

// The loaded bitmap's handle for the caller (0 when the load left no image).
// The imaging component's pictures cross with their colours premultiplied by
// alpha, as GDI's alpha blending takes them; inside they are kept straight.
HBITMAP HandOver(vcl::TBitmap& bitmap, bool loaded, const TLoadResult& result) {
  if (loaded && result.LoaderUsed == lkWIC) vcl::PremultiplyAlpha(bitmap);
  return bitmap.ReleaseHandle();
}

// The plain loads: one core load with the default options into a new bitmap.
template <class Load>
HBITMAP LoadInto(Load load) noexcept {
  try {
    vcl::TBitmap bitmap;
    const TLoadOptions options = DefaultLoadOptions();
    TLoadResult result{};
    ClearLoadResult(result);
    const bool loaded = load(bitmap, options, result);
    return HandOver(bitmap, loaded, result);
  } catch (...) {
    return nullptr;
  }
}

// The extended loads: private records from the defaults and the caller's
// options; the whole result record written back, success or not. After a
// failed load no back end was used, and LoaderUsed reads 0.
template <class Load>
HBITMAP LoadIntoEx(const TLoadOptionsEx* Options, TLoadResultEx* Result, Load load) noexcept {
  if (Options == nullptr || Result == nullptr) return nullptr;
  try {
    vcl::TBitmap bitmap;
    TLoadOptions options = DefaultLoadOptions();
    TLoadResult result{};
    ClearLoadResult(result);
    OptionsFromEx(*Options, options);
    const bool loaded = load(bitmap, options, result);
    TLoadResultEx boundary = ResultToEx(result);
    if (!loaded) boundary.LoaderUsed = 0;
    *Result = boundary;
    return HandOver(bitmap, loaded, result);
  } catch (...) {
    return nullptr;
  }
}

// The caller's object as a stream: its IStream, wrapped for the core. The
// references taken here are dropped before the export returns.
template <class Use>
HBITMAP WithStream(IUnknown* object, Use use) {
  ComPtr<IStream> stream;
  if (FAILED(object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddress()))) return nullptr;
  OLEStreamClass::TOleStream oleStream(stream.Get());
  return use(oleStream);
}

BOOL BoundaryBool(bool value) { return value ? BoolTrue : BoolFalse; }

// Lends the caller's handle to a bitmap for one call: the bitmap never
// deletes it, on any way out.
class TBorrowedBitmap {
 public:
  explicit TBorrowedBitmap(HBITMAP handle) {
    try {
      bitmap_.SetHandle(handle);
    } catch (...) {
      (void)bitmap_.ReleaseHandle();
      throw;
    }
  }
  ~TBorrowedBitmap() { (void)bitmap_.ReleaseHandle(); }
  TBorrowedBitmap(const TBorrowedBitmap&) = delete;
  TBorrowedBitmap& operator=(const TBorrowedBitmap&) = delete;
  vcl::TBitmap& Bitmap() { return bitmap_; }

 private:
  vcl::TBitmap bitmap_;
};

// The boundary's engine numbers: 2 is the imaging component, anything else
// FreeImage.
TSaveEngine EngineFrom(int32_t engine) { return engine == 2 ? seWIC : seFreeImage; }

// Copies text into a fixed field: terminated, cut where it is full, never
// between the two halves of a surrogate pair.
template <std::size_t N>
void CopyText(std::u16string_view text, WCHAR (&field)[N]) {
  std::size_t length = std::min(text.size(), N - 1);
  if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) --length;
  std::copy_n(text.data(), length, vcl::PChar16(field));
  field[length] = 0;
}

// The boundary's loader bits; none means all.
TLoaderKinds LoadersFrom(int32_t bits) {
  if ((bits & 7) == 0) return {lkLibRAW, lkFreeImage, lkWIC};
  TLoaderKinds loaders;
  if (bits & 1) loaders.Include(lkLibRAW);
  if (bits & 2) loaders.Include(lkFreeImage);
  if (bits & 4) loaders.Include(lkWIC);
  return loaders;
}

void Initialize() {
  FreeImageLoader::InitializeFreeImageLoader();
  WICImageLoader::InitializeWICImageLoader();
  LibRawLoader::InitializeLibRawLoader();
}

void Finalize() {
  LibRawLoader::FinalizeLibRawLoader();
  WICImageLoader::FinalizeWICImageLoader();
  FreeImageLoader::FinalizeFreeImageLoader();
}

#ifdef _WIN32
// On Windows a library's load hook runs inside DllMain, under the loader
// lock, where loading another library or starting COM is not allowed: the
// back ends start with the first call instead, once, on a thread of the
// library's own, so that the caller's thread keeps whatever COM apartment it
// has. The process's multithreaded apartment is kept alive from then on:
// every thread that has not chosen an apartment of its own belongs to it, so
// the imaging component answers on any thread (a thread that never
// initialised COM would get CO_E_NOTINITIALIZED otherwise).
std::once_flag StartOnce;
bool Started = false;

void Start() {
  std::thread([] {
    CO_MTA_USAGE_COOKIE usage = nullptr;
    CoIncrementMTAUsage(&usage);
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Initialize();
    if (SUCCEEDED(apartment)) CoUninitialize();
  }).join();
  Started = true;
}

// Whether the back ends have started (starting them on the first call).
bool BackEndsReady() noexcept {
  try {
    std::call_once(StartOnce, Start);
    return true;
  } catch (...) {
    return false;  // no thread could be started; the next call tries again
  }
}
#else
bool BackEndsReady() noexcept { return true; }

// The library's load and unload hooks start and stop the back ends. A
// program that asked for it gets its first worker first: the worker's start
// then runs beside the binding of the back ends here and the program's own.
__attribute__((constructor)) void OnLoad() {
#ifdef KORVANE_ISOLATION
  if (&KorvaneStartWorkerAtLoad != nullptr && KorvaneStartWorkerAtLoad != 0) {
    try {
      isolation::StartWorkerEarly();
    } catch (...) {
      // The first call starts one instead.
    }
  }
#endif
  Initialize();
}
__attribute__((destructor)) void OnUnload() { Finalize(); }
#endif

}  // namespace

}  // namespace KorvaneLibrary

using namespace KorvaneLibrary;

extern "C" {

KVN_API HBITMAP KVN_LoadImage(LPCWSTR FileName) {
  if (!BackEndsReady()) return nullptr;
  return LoadInto([&](vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
    return Korvane::LoadImageEx(NameFrom(FileName), bitmap, options, result);
  });
}

KVN_API HBITMAP KVN_LoadImageEx(LPCWSTR FileName, const TLoadOptionsEx* Options, TLoadResultEx* Result) {
  if (!BackEndsReady()) return nullptr;
  return LoadIntoEx(Options, Result, [&](vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
    return Korvane::LoadImageEx(NameFrom(FileName), bitmap, options, result);
  });
}

KVN_API HBITMAP KVN_LoadImageFromMemory(const void* Data, uint64_t Size) {
  if ((Data == nullptr && Size != 0) || !BackEndsReady()) return nullptr;
  return LoadInto([&](vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
    return Korvane::LoadImageFromMemoryEx(Data, Size, bitmap, options, result);
  });
}

KVN_API HBITMAP KVN_LoadImageFromMemoryEx(const void* Data, uint64_t Size, const TLoadOptionsEx* Options,
                                          TLoadResultEx* Result) {
  if ((Data == nullptr && Size != 0) || !BackEndsReady()) return nullptr;
  return LoadIntoEx(Options, Result, [&](vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
    return Korvane::LoadImageFromMemoryEx(Data, Size, bitmap, options, result);
  });
}

KVN_API HBITMAP KVN_LoadImageFromStream(IUnknown* Stream) {
  if (Stream == nullptr || !BackEndsReady()) return nullptr;
  try {
    return WithStream(Stream, [](vcl::TStream& stream) {
      return LoadInto([&](vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
        return Korvane::LoadImageFromStreamEx(stream, bitmap, options, result);
      });
    });
  } catch (...) {
    return nullptr;
  }
}

KVN_API HBITMAP KVN_LoadImageFromStreamEx(IUnknown* Stream, const TLoadOptionsEx* Options, TLoadResultEx* Result) {
  if (Stream == nullptr || Options == nullptr || Result == nullptr || !BackEndsReady()) return nullptr;
  try {
    return WithStream(Stream, [&](vcl::TStream& stream) {
      return LoadIntoEx(Options, Result,
                        [&](vcl::TBitmap& bitmap, const TLoadOptions& options, TLoadResult& result) {
                          return Korvane::LoadImageFromStreamEx(stream, bitmap, options, result);
                        });
    });
  } catch (...) {
    return nullptr;
  }
}

KVN_API BOOL KVN_ImageInfo(LPCWSTR FileName, int32_t* ImageFormat, int32_t* Width, int32_t* Height,
                           int32_t* BitDepth) {
  if (ImageFormat == nullptr || Width == nullptr || Height == nullptr || BitDepth == nullptr || !BackEndsReady())
    return BoolFalse;
  try {
    return BoundaryBool(Korvane::ImageInfo(NameFrom(FileName), *ImageFormat, *Width, *Height, *BitDepth));
  } catch (...) {
    return BoolFalse;
  }
}

KVN_API BOOL KVN_SaveImage(LPCWSTR FileName, HBITMAP Bitmap, int32_t Format, int32_t Flags, int32_t Engine,
                           BOOL Save24Bit) {
  if (!BackEndsReady()) return BoolFalse;
  try {
    TBorrowedBitmap borrowed(Bitmap);
    return BoundaryBool(Korvane::SaveImage(NameFrom(FileName), borrowed.Bitmap(), Format, Flags, EngineFrom(Engine),
                                           Save24Bit != 0));
  } catch (...) {
    return BoolFalse;
  }
}

KVN_API BOOL KVN_FILoadRescaleSave(LPCWSTR SourceFileName, LPCWSTR DestFileName, int32_t Format, int32_t Flags,
                                   int32_t Width, int32_t Height, int32_t Filter, BOOL KeepAspectRatio,
                                   BOOL DontResizeSmaller, int32_t BitDepth) {
  // A failure's reason is this call's alone, a refused argument's included.
  SetLastError(ERROR_SUCCESS);
  if (!BackEndsReady()) return BoolFalse;
  try {
    const Korvane::TRescaleSave request{Format, Flags, Width, Height, Filter, KeepAspectRatio != 0,
                                       DontResizeSmaller != 0, BitDepth};
    return BoundaryBool(Korvane::LoadRescaleSave(NameFrom(SourceFileName), NameFrom(DestFileName), request));
  } catch (...) {
    return BoolFalse;
  }
}

KVN_API BOOL KVN_ImageInfoEx(LPCWSTR FileName, TImageInfoEx* Info) {
  if (Info == nullptr || Info->Size < sizeof(TImageInfoEx) || !BackEndsReady()) return BoolFalse;
  try {
    TImageInfoEx info{};
    info.Size = Info->Size;
    info.ImageFormat = -1;
    Korvane::TImageDetails details;
    int format = -1, width = 0, height = 0, depth = 0;
    const bool answered = Korvane::ImageInfoEx(NameFrom(FileName), format, width, height, depth, details);
    info.ImageFormat = format;
    info.Width = width;
    info.Height = height;
    info.BitDepth = depth;
    info.Orientation = details.Orientation;
    info.Pages = details.Pages;
    info.HasICCProfile = BoundaryBool(details.HasICCProfile);
    info.RawBitDepth = details.RawBitDepth;
    CopyText(details.ICCDescription, info.ICCDescription);
    CopyText(details.CameraMake, info.CameraMake);
    CopyText(details.CameraModel, info.CameraModel);
    // Only the fields this version knows: a longer record keeps the rest.
    std::memcpy(Info, &info, sizeof info);
    return BoundaryBool(answered);
  } catch (...) {
    return BoolFalse;
  }
}

KVN_API BOOL KVN_ConvertImage(const TConvertRequest* Request, TConvertResult* Result) {
  SetLastError(ERROR_SUCCESS);
  if (Request == nullptr || Result == nullptr || Request->Size < sizeof(TConvertRequest) ||
      Result->Size < sizeof(TConvertResult) || !BackEndsReady())
    return BoolFalse;
  try {
    const std::u16string source = NameFrom(Request->SourceFileName);
    const std::u16string destination = NameFrom(Request->DestFileName);
    Korvane::TConversion request;
    request.SourceFileName = source;
    request.DestFileName = destination;
    request.Format = Request->Format;
    request.Flags = Request->SaveFlags;
    request.Width = Request->Width;
    request.Height = Request->Height;
    request.Filter = Request->Filter;
    request.Loaders = LoadersFrom(Request->Loaders);
    request.NoRotate = (Request->Flags & KVN_CONVERT_NO_ROTATE) != 0;
    request.NoPreview = (Request->Flags & KVN_CONVERT_NO_PREVIEW) != 0;
    request.KeepMetadata = (Request->Flags & KVN_CONVERT_KEEP_METADATA) != 0;
    request.OnlyShrink = (Request->Flags & KVN_CONVERT_ONLY_SHRINK) != 0;
    request.Background = Request->Background;
    Korvane::TConversionResult result;
    if (source.empty() || destination.empty() || !Korvane::ConvertImage(request, result)) return BoolFalse;
    TConvertResult boundary{};
    boundary.Size = Result->Size;
    boundary.OriginalWidth = result.OriginalWidth;
    boundary.OriginalHeight = result.OriginalHeight;
    boundary.ImageFormat = result.ImageFormat;
    boundary.LoaderUsed = 1 << (result.LoaderUsed & 3);
    boundary.PreviewUsed = BoundaryBool(result.PreviewUsed);
    boundary.OutputWidth = result.OutputWidth;
    boundary.OutputHeight = result.OutputHeight;
    std::memcpy(Result, &boundary, sizeof boundary);
    return BoolTrue;
  } catch (...) {
    return BoolFalse;
  }
}

KVN_API BOOL KVN_FormatCanWrite(int32_t Format) {
  if (!BackEndsReady()) return BoolFalse;
  try {
    return BoundaryBool(Korvane::FormatCanWrite(Format));
  } catch (...) {
    return BoolFalse;
  }
}

#ifdef _WIN32
// Freed by FreeLibrary, the library stops the back ends it started. Not at
// the end of the process (reserved non-null): the other threads are gone
// then, and the libraries the back ends loaded may be too.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr && Started) Finalize();
  return TRUE;
}
#endif

}  // extern "C"
