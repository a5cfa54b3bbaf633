/* Named values of the KorvaneLibrary exports: the image format codes (the
 * FreeImage numbering, -1 for unknown), the save engines of KVN_SaveImage and
 * the loader bits of TLoadOptionsEx.Loaders / TLoadResultEx.LoaderUsed.
 * Usable from C and C++; it depends on nothing. */
#ifndef KORVANE_FORMATS_H
#define KORVANE_FORMATS_H

/* The format table, one row per code in code order:
 *   X(NAME, CODE, "description", "key", "extensions", "short name", "MIME type")
 * NAME gives the constant KVN_FIF_NAME; the description is the library's
 * name of the format; the key is a short lower-case name unique to the code;
 * the extensions are the file-name extensions the format goes by, the usual
 * one first, separated by blanks; the short name is the format's common
 * upper-case name (the ASCII and binary variants of a format share it); the
 * MIME type is the registered one, else the one in common use. Expand it
 * with a macro of your own to build tables from it. */
#define KVN_FORMAT_TABLE(X)                                                                                           \
  X(BMP, 0, "Windows or OS/2 Bitmap", "bmp", "bmp dib", "BMP", "image/bmp")                                           \
  X(ICO, 1, "Windows Icon", "ico", "ico", "ICO", "image/vnd.microsoft.icon")                                          \
  X(JPEG, 2, "JPEG - JFIF Compliant", "jpeg", "jpg jpeg jpe jif jfif", "JPEG", "image/jpeg")                          \
  X(JNG, 3, "JPEG Network Graphics", "jng", "jng", "JNG", "image/x-jng")                                              \
  X(KOALA, 4, "C64 Koala Graphics", "koala", "koa", "KOALA", "image/x-koala")                                         \
  X(LBM, 5, "IFF Interleaved Bitmap", "iff", "iff lbm", "IFF", "image/x-iff")                                         \
  X(MNG, 6, "Multiple Network Graphics", "mng", "mng", "MNG", "video/x-mng")                                          \
  X(PBM, 7, "Portable Bitmap (ASCII)", "pbm-ascii", "pbm", "PBM", "image/x-portable-bitmap")                          \
  X(PBMRAW, 8, "Portable Bitmap (RAW)", "pbm", "pbm", "PBM", "image/x-portable-bitmap")                               \
  X(PCD, 9, "Kodak PhotoCD", "pcd", "pcd", "PCD", "image/x-photo-cd")                                                 \
  X(PCX, 10, "Zsoft Paintbrush", "pcx", "pcx", "PCX", "image/vnd.zbrush.pcx")                                         \
  X(PGM, 11, "Portable Greymap (ASCII)", "pgm-ascii", "pgm", "PGM", "image/x-portable-graymap")                       \
  X(PGMRAW, 12, "Portable Greymap (RAW)", "pgm", "pgm", "PGM", "image/x-portable-graymap")                            \
  X(PNG, 13, "Portable Network Graphics", "png", "png", "PNG", "image/png")                                           \
  X(PPM, 14, "Portable Pixelmap (ASCII)", "ppm-ascii", "ppm", "PPM", "image/x-portable-pixmap")                       \
  X(PPMRAW, 15, "Portable Pixelmap (RAW)", "ppm", "ppm pnm", "PPM", "image/x-portable-pixmap")                        \
  X(RAS, 16, "Sun Raster Image", "ras", "ras sun", "RAS", "image/x-cmu-raster")                                       \
  X(TARGA, 17, "Truevision Targa", "tga", "tga targa", "TGA", "image/x-tga")                                          \
  X(TIFF, 18, "Tagged Image File Format", "tiff", "tif tiff", "TIFF", "image/tiff")                                   \
  X(WBMP, 19, "Wireless Bitmap", "wbmp", "wbmp", "WBMP", "image/vnd.wap.wbmp")                                        \
  X(PSD, 20, "Adobe Photoshop", "psd", "psd", "PSD", "image/vnd.adobe.photoshop")                                     \
  X(CUT, 21, "Dr. Halo", "cut", "cut", "CUT", "image/x-cut")                                                          \
  X(XBM, 22, "X11 Bitmap Format", "xbm", "xbm", "XBM", "image/x-xbitmap")                                             \
  X(XPM, 23, "X11 Pixmap Format", "xpm", "xpm", "XPM", "image/x-xpixmap")                                             \
  X(DDS, 24, "DirectX Surface", "dds", "dds", "DDS", "image/vnd-ms.dds")                                              \
  X(GIF, 25, "Graphics Interchange Format", "gif", "gif", "GIF", "image/gif")                                         \
  X(HDR, 26, "High Dynamic Range", "hdr", "hdr", "HDR", "image/vnd.radiance")                                         \
  X(FAXG3, 27, "Raw fax format CCITT G.3", "g3", "g3 fax", "G3", "image/g3fax")                                       \
  X(SGI, 28, "Silicon Graphics SGI image format", "sgi", "sgi rgb rgba bw", "SGI", "image/x-sgi")                     \
  X(EXR, 29, "ILM OpenEXR", "exr", "exr", "EXR", "image/x-exr")                                                       \
  X(J2K, 30, "JPEG-2000 codestream", "j2k", "j2k j2c", "J2K", "image/x-jp2-codestream")                               \
  X(JP2, 31, "JPEG-2000 File Format", "jp2", "jp2", "JP2", "image/jp2")                                               \
  X(PFM, 32, "Portable Floatmap", "pfm", "pfm", "PFM", "image/x-portable-floatmap")                                   \
  X(PICT, 33, "Macintosh PICT", "pict", "pct pict pic", "PICT", "image/x-pict")                                       \
  X(RAW, 34, "RAW camera image", "raw", "raw", "RAW", "image/x-dcraw")                                                \
  X(WEBP, 35, "WebP Image", "webp", "webp", "WEBP", "image/webp")                                                     \
  X(JXR, 36, "JPEG JXR Image", "jxr", "jxr wdp hdp", "JXR", "image/vnd.ms-photo")

/* The format codes: KVN_FIF_BMP = 0 ... KVN_FIF_JXR = 36. Every camera RAW
 * file the library decodes reports KVN_FIF_RAW. */
enum KVN_FormatCode {
  KVN_FIF_UNKNOWN = -1,
#define KVN_FORMAT_CODE_(name, code, description, key, extensions, shortName, mime) KVN_FIF_##name = code,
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
