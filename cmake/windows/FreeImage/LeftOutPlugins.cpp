// The plug-ins of FreeImage that need an outside codec library (zlib,
// libjpeg, libpng, libtiff, OpenJPEG, OpenEXR, LibRaw, libwebp, JPEG XR)
// are left out of this build. FreeImage numbers its formats in the order its
// plug-ins register, so each left-out plug-in still registers under its own
// name and file-name extensions, with no way to recognise, load or save a
// file: the format codes of the others stay those of a full build, and a
// file name with one of these extensions still names its format (FreeImage
// reads every registered plug-in's extension list when it looks a name up).
#include "FreeImage.h"
#include "Plugin.h"

namespace {
template <const char* Text>
const char* DLL_CALLCONV Answer() {
  return Text;
}
template <const char* Name, const char* Extensions>
void Register(Plugin* plugin) {
  plugin->format_proc = Answer<Name>;
  plugin->description_proc = Answer<Name>;
  plugin->extension_proc = Answer<Extensions>;
}
constexpr char JPEG[] = "JPEG", JNG[] = "JNG", MNG[] = "MNG", PNG[] = "PNG", TIFF[] = "TIFF", G3[] = "G3",
               EXR[] = "EXR", J2K[] = "J2K", JP2[] = "JP2", RAW[] = "RAW", WEBP[] = "WebP", JXR[] = "JPEG-XR";
constexpr char JPEGExtensions[] = "jpg,jif,jpeg,jpe", JNGExtensions[] = "jng", MNGExtensions[] = "mng",
               PNGExtensions[] = "png", TIFFExtensions[] = "tif,tiff", G3Extensions[] = "g3",
               EXRExtensions[] = "exr", J2KExtensions[] = "j2k,j2c", JP2Extensions[] = "jp2",
               RAWExtensions[] =
                   "3fr,arw,bay,bmq,cap,cine,cr2,crw,cs1,dc2,dcr,drf,dsc,dng,erf,fff,ia,iiq,k25,kc2,kdc,mdc,mef,mos,"
                   "mrw,nef,nrw,orf,pef,ptx,pxn,qtk,raf,raw,rdc,rw2,rwl,rwz,sr2,srf,srw,sti,x3f",
               WEBPExtensions[] = "webp", JXRExtensions[] = "jxr,wdp,hdp";
}  // namespace

void DLL_CALLCONV InitJPEG(Plugin* plugin, int) { Register<JPEG, JPEGExtensions>(plugin); }
void DLL_CALLCONV InitJNG(Plugin* plugin, int) { Register<JNG, JNGExtensions>(plugin); }
void DLL_CALLCONV InitMNG(Plugin* plugin, int) { Register<MNG, MNGExtensions>(plugin); }
void DLL_CALLCONV InitPNG(Plugin* plugin, int) { Register<PNG, PNGExtensions>(plugin); }
void DLL_CALLCONV InitTIFF(Plugin* plugin, int) { Register<TIFF, TIFFExtensions>(plugin); }
void DLL_CALLCONV InitG3(Plugin* plugin, int) { Register<G3, G3Extensions>(plugin); }
void DLL_CALLCONV InitEXR(Plugin* plugin, int) { Register<EXR, EXRExtensions>(plugin); }
void DLL_CALLCONV InitJ2K(Plugin* plugin, int) { Register<J2K, J2KExtensions>(plugin); }
void DLL_CALLCONV InitJP2(Plugin* plugin, int) { Register<JP2, JP2Extensions>(plugin); }
void DLL_CALLCONV InitRAW(Plugin* plugin, int) { Register<RAW, RAWExtensions>(plugin); }
void DLL_CALLCONV InitWEBP(Plugin* plugin, int) { Register<WEBP, WEBPExtensions>(plugin); }
void DLL_CALLCONV InitJXR(Plugin* plugin, int) { Register<JXR, JXRExtensions>(plugin); }
