// The plug-ins of FreeImage that need an outside codec library (zlib,
// libjpeg, libpng, libtiff, OpenJPEG, OpenEXR, LibRaw, libwebp, JPEG XR)
// are left out of this build. FreeImage numbers its formats in the order its
// plug-ins register, so each left-out plug-in still registers under its own
// name, with no way to recognise, load or save a file: the format codes of
// the others stay those of a full build.
#include "FreeImage.h"
#include "Plugin.h"

namespace {
template <const char* Name>
const char* DLL_CALLCONV FormatName() {
  return Name;
}
template <const char* Name>
void Register(Plugin* plugin) {
  plugin->format_proc = FormatName<Name>;
}
constexpr char JPEG[] = "JPEG", JNG[] = "JNG", MNG[] = "MNG", PNG[] = "PNG", TIFF[] = "TIFF", G3[] = "G3",
               EXR[] = "EXR", J2K[] = "J2K", JP2[] = "JP2", RAW[] = "RAW", WEBP[] = "WebP", JXR[] = "JPEG-XR";
}  // namespace

void DLL_CALLCONV InitJPEG(Plugin* plugin, int) { Register<JPEG>(plugin); }
void DLL_CALLCONV InitJNG(Plugin* plugin, int) { Register<JNG>(plugin); }
void DLL_CALLCONV InitMNG(Plugin* plugin, int) { Register<MNG>(plugin); }
void DLL_CALLCONV InitPNG(Plugin* plugin, int) { Register<PNG>(plugin); }
void DLL_CALLCONV InitTIFF(Plugin* plugin, int) { Register<TIFF>(plugin); }
void DLL_CALLCONV InitG3(Plugin* plugin, int) { Register<G3>(plugin); }
void DLL_CALLCONV InitEXR(Plugin* plugin, int) { Register<EXR>(plugin); }
void DLL_CALLCONV InitJ2K(Plugin* plugin, int) { Register<J2K>(plugin); }
void DLL_CALLCONV InitJP2(Plugin* plugin, int) { Register<JP2>(plugin); }
void DLL_CALLCONV InitRAW(Plugin* plugin, int) { Register<RAW>(plugin); }
void DLL_CALLCONV InitWEBP(Plugin* plugin, int) { Register<WEBP>(plugin); }
void DLL_CALLCONV InitJXR(Plugin* plugin, int) { Register<JXR>(plugin); }
