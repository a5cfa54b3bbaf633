/* Named values of the KorvaneLibrary exports: the image format codes (the
 * FreeImage numbering, -1 for unknown), the save engines of KVN_SaveImage and
 * the loader bits of TLoadOptionsEx.Loaders / TLoadResultEx.LoaderUsed.
 * Usable from C and C++; it depends on nothing. */
#ifndef KORVANE_FORMATS_H
#define KORVANE_FORMATS_H

/* The format table, one row per code in code order:
 *   X(NAME, CODE, "description", "key", "extensions")
 * NAME gives the constant KVN_FIF_NAME; the description is the library's
 * name of the format; the key is a short lower-case name unique to the code;
 * the extensions are the file-name extensions the format goes by, the usual
 * one first, separated by blanks. Expand it with a macro of your own to build
 * tables from it. */
#define KVN_FORMAT_TABLE(X)                                                                  \
  X(BMP, 0, "Windows or OS/2 Bitmap", "bmp", "bmp dib")                                      \
  X(ICO, 1, "Windows Icon", "ico", "ico")                                                    \
  X(JPEG, 2, "JPEG - JFIF Compliant", "jpeg", "jpg jpeg jpe jif jfif")                       \
  X(JNG, 3, "JPEG Network Graphics", "jng", "jng")                                           \
  X(KOALA, 4, "C64 Koala Graphics", "koala", "koa")                                          \
  X(LBM, 5, "IFF Interleaved Bitmap", "iff", "iff lbm")                                      \
  X(MNG, 6, "Multiple Network Graphics", "mng", "mng")                                       \
  X(PBM, 7, "Portable Bitmap (ASCII)", "pbm-ascii", "pbm")                                   \
  X(PBMRAW, 8, "Portable Bitmap (RAW)", "pbm", "pbm")                                        \
  X(PCD, 9, "Kodak PhotoCD", "pcd", "pcd")                                                   \
  X(PCX, 10, "Zsoft Paintbrush", "pcx", "pcx")                                               \
  X(PGM, 11, "Portable Greymap (ASCII)", "pgm-ascii", "pgm")                                 \
  X(PGMRAW, 12, "Portable Greymap (RAW)", "pgm", "pgm")                                      \
  X(PNG, 13, "Portable Network Graphics", "png", "png")                                      \
  X(PPM, 14, "Portable Pixelmap (ASCII)", "ppm-ascii", "ppm")                                \
  X(PPMRAW, 15, "Portable Pixelmap (RAW)", "ppm", "ppm pnm")                                 \
  X(RAS, 16, "Sun Raster Image", "ras", "ras sun")                                           \
  X(TARGA, 17, "Truevision Targa", "tga", "tga targa")                                       \
  X(TIFF, 18, "Tagged Image File Format", "tiff", "tif tiff")                                \
  X(WBMP, 19, "Wireless Bitmap", "wbmp", "wbmp")                                             \
  X(PSD, 20, "Adobe Photoshop", "psd", "psd")                                                \
  X(CUT, 21, "Dr. Halo", "cut", "cut")                                                       \
  X(XBM, 22, "X11 Bitmap Format", "xbm", "xbm")                                              \
  X(XPM, 23, "X11 Pixmap Format", "xpm", "xpm")                                              \
  X(DDS, 24, "DirectX Surface", "dds", "dds")                                                \
  X(GIF, 25, "Graphics Interchange Format", "gif", "gif")                                    \
  X(HDR, 26, "High Dynamic Range", "hdr", "hdr")                                             \
  X(FAXG3, 27, "Raw fax format CCITT G.3", "g3", "g3 fax")                                   \
  X(SGI, 28, "Silicon Graphics SGI image format", "sgi", "sgi rgb rgba bw")                  \
  X(EXR, 29, "ILM OpenEXR", "exr", "exr")                                                    \
  X(J2K, 30, "JPEG-2000 codestream", "j2k", "j2k j2c")                                       \
  X(JP2, 31, "JPEG-2000 File Format", "jp2", "jp2")                                          \
  X(PFM, 32, "Portable Floatmap", "pfm", "pfm")                                              \
  X(PICT, 33, "Macintosh PICT", "pict", "pct pict pic")                                      \
  X(RAW, 34, "RAW camera image", "raw", "raw")                                               \
  X(WEBP, 35, "WebP Image", "webp", "webp")                                                  \
  X(JXR, 36, "JPEG JXR Image", "jxr", "jxr wdp hdp")

/* The format codes: KVN_FIF_BMP = 0 ... KVN_FIF_JXR = 36. Every camera RAW
 * file the library decodes reports KVN_FIF_RAW. */
enum KVN_FormatCode {
  KVN_FIF_UNKNOWN = -1,
#define KVN_FORMAT_CODE_(name, code, description, key, extensions) KVN_FIF_##name = code,
  KVN_FORMAT_TABLE(KVN_FORMAT_CODE_)
#undef KVN_FORMAT_CODE_
  KVN_FORMAT_COUNT
};

/* Engine numbers of KVN_SaveImage; any other value also means FreeImage. */
enum KVN_SaveEngine { KVN_ENGINE_FREEIMAGE = 1, KVN_ENGINE_WIC = 2 };

/* Back ends, as bits of TLoadOptionsEx.Loaders (any combination) and as the
 * value of TLoadResultEx.LoaderUsed (one of them, 0 after a failed load). */
enum KVN_LoaderBits {
  KVN_LOADER_LIBRAW = 1,
  KVN_LOADER_FREEIMAGE = 2,
  KVN_LOADER_WIC = 4,
  KVN_LOADERS_ALL = 7
};

#endif /* KORVANE_FORMATS_H */
