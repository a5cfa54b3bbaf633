// Our declarations of the FreeImage C interface: opaque image and memory
// types, the constants we use and the prototypes of the entry points the back
// end binds at run time. The DIB records are GDI's.
#pragma once

#include "win32/wingdi_types.h"
#include "win32/wintypes.h"

namespace FreeImage {

// Opaque, so code here handles it by pointer alone. TFIBitmapPtr owns an image and ends it with
// FreeImage_Unload. A conversion hands back a separate image and leaves the source alive, which is
// why Replace resets the owner unless both pointers are equal.
struct FIBITMAP;
// A stream is closed with FreeImage_CloseMemory, which TFIMemoryPtr does. Its size is a DWORD, so
// FIConvertMemory opens one for blocks of up to 0xFFFFFFFF bytes.
struct FIMEMORY;
// FreeImage_GetMetadata returns a tag through its last parameter. That tag belongs to the image
// and must not be used after the image is unloaded.
struct FITAG;

using FREE_IMAGE_FORMAT = int;
// Negative, so it can't collide with a table index: FIFormatName tests for values below 0 before
// it looks up a name.
constexpr FREE_IMAGE_FORMAT FIF_UNKNOWN = -1;
// From here the codes count up from 0 and serve as indexes into FormatNames. Static assertions in
// FormatDetection.cpp tie the codes in the format table to these values, so renumbering one of
// those stops the build.
constexpr FREE_IMAGE_FORMAT FIF_BMP = 0;
constexpr FREE_IMAGE_FORMAT FIF_ICO = 1;
// Writable accepts 8-bit grey, 24-bit colour and 32-bit CMYK for this code. An 8-bit palette
// picture or an ordinary 32-bit one is therefore taken to 24 bits by WritableDepth.
constexpr FREE_IMAGE_FORMAT FIF_JPEG = 2;
constexpr FREE_IMAGE_FORMAT FIF_JNG = 3;
constexpr FREE_IMAGE_FORMAT FIF_KOALA = 4;
constexpr FREE_IMAGE_FORMAT FIF_LBM = 5;
// A second name for value 5. A switch can't list both names as cases, since duplicate labels don't
// compile.
constexpr FREE_IMAGE_FORMAT FIF_IFF = FIF_LBM;
constexpr FREE_IMAGE_FORMAT FIF_MNG = 6;
// PBM, PGM and PPM each have a plain code and a RAW code, and PortableDepth treats both alike: 1,
// 8 and 24 bits. A 24-bit picture bound for PGM is thus turned to grey first.
constexpr FREE_IMAGE_FORMAT FIF_PBM = 7;
constexpr FREE_IMAGE_FORMAT FIF_PBMRAW = 8;
constexpr FREE_IMAGE_FORMAT FIF_PCD = 9;
constexpr FREE_IMAGE_FORMAT FIF_PCX = 10;
constexpr FREE_IMAGE_FORMAT FIF_PGM = 11;
constexpr FREE_IMAGE_FORMAT FIF_PGMRAW = 12;
constexpr FREE_IMAGE_FORMAT FIF_PNG = 13;
constexpr FREE_IMAGE_FORMAT FIF_PPM = 14;
constexpr FREE_IMAGE_FORMAT FIF_PPMRAW = 15;
constexpr FREE_IMAGE_FORMAT FIF_RAS = 16;
constexpr FREE_IMAGE_FORMAT FIF_TARGA = 17;
// Outside Windows, work on this format and on FIF_FAXG3 takes the shared libtiff mutex.
// ConvertSource also asks FITIFFOrientation when the decoded image reports orientation 0.
constexpr FREE_IMAGE_FORMAT FIF_TIFF = 18;
constexpr FREE_IMAGE_FORMAT FIF_WBMP = 19;
constexpr FREE_IMAGE_FORMAT FIF_PSD = 20;
constexpr FREE_IMAGE_FORMAT FIF_CUT = 21;
constexpr FREE_IMAGE_FORMAT FIF_XBM = 22;
constexpr FREE_IMAGE_FORMAT FIF_XPM = 23;
constexpr FREE_IMAGE_FORMAT FIF_DDS = 24;
constexpr FREE_IMAGE_FORMAT FIF_GIF = 25;
constexpr FREE_IMAGE_FORMAT FIF_HDR = 26;
constexpr FREE_IMAGE_FORMAT FIF_FAXG3 = 27;
constexpr FREE_IMAGE_FORMAT FIF_SGI = 28;
constexpr FREE_IMAGE_FORMAT FIF_EXR = 29;
constexpr FREE_IMAGE_FORMAT FIF_J2K = 30;
constexpr FREE_IMAGE_FORMAT FIF_JP2 = 31;
constexpr FREE_IMAGE_FORMAT FIF_PFM = 32;
constexpr FREE_IMAGE_FORMAT FIF_PICT = 33;
// FIGetFileType turns this into FIF_UNKNOWN just before returning, so its callers don't receive
// this code.
constexpr FREE_IMAGE_FORMAT FIF_RAW = 34;
constexpr FREE_IMAGE_FORMAT FIF_WEBP = 35;
// The highest code, used as a bound in two ways: ValidOptions accepts it, while FICanWrite stops
// below it. A format added after it needs both checks revisited.
constexpr FREE_IMAGE_FORMAT FIF_JXR = 36;

using FREE_IMAGE_FILTER = int;
// Lower end of the range ValidOptions accepts; FILTER_LANCZOS3 is the upper end. A filter numbered
// outside 0 to 5 is refused before anything is decoded.
constexpr FREE_IMAGE_FILTER FILTER_BOX = 0;
constexpr FREE_IMAGE_FILTER FILTER_BICUBIC = 1;
constexpr FREE_IMAGE_FILTER FILTER_BILINEAR = 2;
constexpr FREE_IMAGE_FILTER FILTER_BSPLINE = 3;
constexpr FREE_IMAGE_FILTER FILTER_CATMULLROM = 4;
constexpr FREE_IMAGE_FILTER FILTER_LANCZOS3 = 5;

// Rescale flags: FreeImage_Rescale's own, and the same without copying the
// metadata into the result.
constexpr unsigned FI_RESCALE_DEFAULT = 0x00;
constexpr unsigned FI_RESCALE_OMIT_METADATA = 0x02;

using FREE_IMAGE_QUANTIZE = int;
constexpr FREE_IMAGE_QUANTIZE FIQ_WUQUANT = 0;
// Tried first when a picture must become a palette one; a null result leads to a second attempt
// with FIQ_WUQUANT. Both work on the 24-bit image made just before.
constexpr FREE_IMAGE_QUANTIZE FIQ_NNQUANT = 1;

// What a picture's samples are; only FIT_BITMAP, FIT_RGB16 and FIT_RGBA16
// have a conversion to 32 bits.
using FREE_IMAGE_TYPE = int;
// The ordinary bitmap kind, whose depth comes from FreeImage_GetBPP. Writable asks about export
// depths for this kind; other kinds are checked earlier by type in StandardSamples.
constexpr FREE_IMAGE_TYPE FIT_BITMAP = 1;
constexpr FREE_IMAGE_TYPE FIT_UINT16 = 2;
constexpr FREE_IMAGE_TYPE FIT_RGB16 = 9;
constexpr FREE_IMAGE_TYPE FIT_RGBA16 = 10;
// Floating-point colour must be tone mapped for a format that can't store it. If
// FreeImage_ToneMapping was not resolved, StandardSamples returns false and the conversion fails.
constexpr FREE_IMAGE_TYPE FIT_RGBF = 11;
constexpr FREE_IMAGE_TYPE FIT_RGBAF = 12;

using FREE_IMAGE_TMO = int;
constexpr FREE_IMAGE_TMO FITMO_DRAGO03 = 0;

using FREE_IMAGE_MDMODEL = int;
// Holds the decoder's notes, such as OriginalJPEGWidth, which NoteOriginalSize reads.
// ConvertSource then clears this model on the metadata carrier by passing a null key and tag, so
// the notes don't reach the output.
constexpr FREE_IMAGE_MDMODEL FIMD_COMMENTS = 0;
constexpr FREE_IMAGE_MDMODEL FIMD_EXIF_MAIN = 1;
constexpr FREE_IMAGE_MDMODEL FIMD_EXIF_RAW = 11;

using FREE_IMAGE_MDTYPE = int;
// Unsigned 16-bit values. FreeImage_GetTagValue returns an untyped pointer, so the tag's type has
// to be known before its value is read as a WORD.
constexpr FREE_IMAGE_MDTYPE FIDT_SHORT = 3;

using FREE_IMAGE_COLOR_TYPE = int;
// Grey with 0 as black. Writable demands it at 8 bits for PGM and JPEG, so FIC_PALETTE fails there
// even if the palette's colours happen to be grey.
constexpr FREE_IMAGE_COLOR_TYPE FIC_MINISBLACK = 1;
constexpr FREE_IMAGE_COLOR_TYPE FIC_PALETTE = 3;

// Not interchangeable with FIBITMAP: it is closed with FreeImage_CloseMultiBitmap, not
// FreeImage_Unload.
struct FIMULTIBITMAP;

// An image's colour profile, as FreeImage keeps it (natural alignment).
struct FIICCPROFILE {
  // Two bytes of padding follow, which puts size at offset 4 and data at offset 8. Packing this
  // record would make both be read from the wrong place.
  WORD flags;
  DWORD size;
  void* data;
};

// Load and save flags.
constexpr int FIF_LOAD_NOPIXELS = 0x8000;
constexpr int JPEG_DEFAULT = 0;
// Occupies the low half of the load flags, leaving the high 16 bits for the JPEG size hint. In
// LoadFlagsFor a 320 x 200 box gives (320 << 16) | 2, or 0x01400002.
constexpr int JPEG_ACCURATE = 0x0002;

// The characters of file names as the bound file-name entry points take them:
// UTF-16 for FreeImage's ...U functions on Windows; UTF-8 for the narrow
// ones elsewhere, where the ...U functions do nothing.
#ifdef _WIN32
using FIFileChar = wchar_t;
#else
using FIFileChar = char;
#endif

// FreeImage's reading and writing through caller-supplied procedures.
using fi_handle = void*;
using FI_ReadProc = unsigned (*)(void* buffer, unsigned size, unsigned count, fi_handle handle);
using FI_WriteProc = unsigned (*)(void* buffer, unsigned size, unsigned count, fi_handle handle);
using FI_SeekProc = int (*)(fi_handle handle, long offset, int origin);
using FI_TellProc = long (*)(fi_handle handle);
// FreeImage calls these by position, so the order of the four members is part of the interface.
// The handle passed beside the record comes back unchanged in each call.
struct FreeImageIO {
  FI_ReadProc read_proc;
  FI_WriteProc write_proc;
  // Follows fseek: the origin is SEEK_SET, SEEK_CUR or SEEK_END, and 0 means success.
  FI_SeekProc seek_proc;
  // The position is a long, which has 32 bits on Windows, so offsets beyond 2147483647 can't be
  // reported there.
  FI_TellProc tell_proc;
};
// Expects 32 bytes with 64-bit pointers and 16 with 32-bit ones. It catches padding or an added
// member, but not two members swapped.
static_assert(sizeof(FreeImageIO) == 4 * sizeof(void*), "FreeImage packs the record without gaps");

// Entry-point prototypes, as FreeImage exports them (C calling convention).
using PFreeImage_GetFileType = FREE_IMAGE_FORMAT (*)(const FIFileChar* filename, int size);
using PFreeImage_GetFIFFromFilename = FREE_IMAGE_FORMAT (*)(const FIFileChar* filename);
using PFreeImage_Load = FIBITMAP* (*)(FREE_IMAGE_FORMAT fif, const FIFileChar* filename, int flags);
using PFreeImage_GetInfoHeader = BITMAPINFOHEADER* (*)(FIBITMAP* dib);
using PFreeImage_GetInfo = BITMAPINFO* (*)(FIBITMAP* dib);
using PFreeImage_GetBPP = unsigned (*)(FIBITMAP* dib);
using PFreeImage_GetBits = BYTE* (*)(FIBITMAP* dib);
using PFreeImage_Unload = void (*)(FIBITMAP* dib);
using PFreeImage_Initialise = void (*)(BOOL load_local_plugins_only);
using PFreeImage_DeInitialise = void (*)();
using PFreeImage_Save = BOOL (*)(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, const FIFileChar* filename, int flags);
using PFreeImage_Allocate = FIBITMAP* (*)(int width, int height, int bpp, unsigned red_mask, unsigned green_mask,
                                          unsigned blue_mask);
using PFreeImage_GetColorsUsed = unsigned (*)(FIBITMAP* dib);
using PFreeImage_GetHeight = unsigned (*)(FIBITMAP* dib);
using PFreeImage_GetWidth = unsigned (*)(FIBITMAP* dib);
using PFreeImage_Rescale = FIBITMAP* (*)(FIBITMAP* dib, int dst_width, int dst_height, FREE_IMAGE_FILTER filter);
// The part of `dib` from (src_left, src_top) to (src_right, src_bottom),
// exclusive, rows counted from the top, rescaled to dst_width x dst_height.
using PFreeImage_RescaleRect = FIBITMAP* (*)(FIBITMAP* dib, int dst_width, int dst_height, int src_left, int src_top,
                                             int src_right, int src_bottom, FREE_IMAGE_FILTER filter, unsigned flags);
using PFreeImage_GetPitch = unsigned (*)(FIBITMAP* dib);
using PFreeImage_OpenMemory = FIMEMORY* (*)(BYTE* data, DWORD size_in_bytes);
using PFreeImage_CloseMemory = void (*)(FIMEMORY* stream);
using PFreeImage_LoadFromMemory = FIBITMAP* (*)(FREE_IMAGE_FORMAT fif, FIMEMORY* stream, int flags);
using PFreeImage_GetFileTypeFromMemory = FREE_IMAGE_FORMAT (*)(FIMEMORY* stream, int size);
using PFreeImage_SaveToMemory = BOOL (*)(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FIMEMORY* stream, int flags);
using PFreeImage_AcquireMemory = BOOL (*)(FIMEMORY* stream, BYTE** data, DWORD* size_in_bytes);
using PFreeImage_GetMetadata = BOOL (*)(FREE_IMAGE_MDMODEL model, FIBITMAP* dib, const char* key, FITAG** tag);
using PFreeImage_GetTagValue = const void* (*)(FITAG* tag);
using PFreeImage_ColorQuantize = FIBITMAP* (*)(FIBITMAP* dib, FREE_IMAGE_QUANTIZE quantize);
using PFreeImage_ConvertTo24Bits = FIBITMAP* (*)(FIBITMAP* dib);
using PFreeImage_ConvertTo32Bits = FIBITMAP* (*)(FIBITMAP* dib);
using PFreeImage_AdjustGamma = BOOL (*)(FIBITMAP* dib, double gamma);
using PFreeImage_GetScanLine = BYTE* (*)(FIBITMAP* dib, int scanline);
using PFreeImage_SaveToHandle = BOOL (*)(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FreeImageIO* io, fi_handle handle,
                                         int flags);
using PFreeImage_GetImageType = FREE_IMAGE_TYPE (*)(FIBITMAP* dib);
using PFreeImage_ConvertTo8Bits = FIBITMAP* (*)(FIBITMAP* dib);
using PFreeImage_ConvertToStandardType = FIBITMAP* (*)(FIBITMAP* src, BOOL scale_linear);
using PFreeImage_GetFileTypeFromHandle = FREE_IMAGE_FORMAT (*)(FreeImageIO* io, fi_handle handle, int size);
using PFreeImage_LoadFromHandle = FIBITMAP* (*)(FREE_IMAGE_FORMAT fif, FreeImageIO* io, fi_handle handle, int flags);
// Metadata, pages, capabilities and the geometric and colour operations of
// file conversion.
using PFreeImage_GetTagType = FREE_IMAGE_MDTYPE (*)(FITAG* tag);
using PFreeImage_GetTagCount = DWORD (*)(FITAG* tag);
using PFreeImage_GetTagLength = DWORD (*)(FITAG* tag);
using PFreeImage_SetTagValue = BOOL (*)(FITAG* tag, const void* value);
using PFreeImage_SetMetadata = BOOL (*)(FREE_IMAGE_MDMODEL model, FIBITMAP* dib, const char* key, FITAG* tag);
using PFreeImage_CloneMetadata = BOOL (*)(FIBITMAP* dst, FIBITMAP* src);
using PFreeImage_GetICCProfile = FIICCPROFILE* (*)(FIBITMAP* dib);
using PFreeImage_CreateICCProfile = FIICCPROFILE* (*)(FIBITMAP* dib, void* data, long size);
using PFreeImage_DestroyICCProfile = void (*)(FIBITMAP* dib);
using PFreeImage_OpenMultiBitmapFromHandle = FIMULTIBITMAP* (*)(FREE_IMAGE_FORMAT fif, FreeImageIO* io,
                                                               fi_handle handle, int flags);
using PFreeImage_GetPageCount = int (*)(FIMULTIBITMAP* bitmap);
using PFreeImage_CloseMultiBitmap = BOOL (*)(FIMULTIBITMAP* bitmap, int flags);
using PFreeImage_FIFSupportsWriting = BOOL (*)(FREE_IMAGE_FORMAT fif);
using PFreeImage_FIFSupportsExportBPP = BOOL (*)(FREE_IMAGE_FORMAT fif, int bpp);
using PFreeImage_FIFSupportsExportType = BOOL (*)(FREE_IMAGE_FORMAT fif, FREE_IMAGE_TYPE type);
using PFreeImage_Rotate = FIBITMAP* (*)(FIBITMAP* dib, double angle, const void* bkcolor);
using PFreeImage_FlipHorizontal = BOOL (*)(FIBITMAP* dib);
using PFreeImage_FlipVertical = BOOL (*)(FIBITMAP* dib);
using PFreeImage_Composite = FIBITMAP* (*)(FIBITMAP* fg, BOOL useFileBkg, RGBQUAD* appBkColor, FIBITMAP* bg);
using PFreeImage_IsTransparent = BOOL (*)(FIBITMAP* dib);
using PFreeImage_GetColorType = FREE_IMAGE_COLOR_TYPE (*)(FIBITMAP* dib);
using PFreeImage_ConvertToGreyscale = FIBITMAP* (*)(FIBITMAP* dib);
using PFreeImage_Threshold = FIBITMAP* (*)(FIBITMAP* dib, BYTE T);
using PFreeImage_ToneMapping = FIBITMAP* (*)(FIBITMAP* dib, FREE_IMAGE_TMO tmo, double first_param,
                                             double second_param);

}  // namespace FreeImage
