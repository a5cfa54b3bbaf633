// A C++17 client of the installed package: reads each image named through a
// stream of its own (held by ComPtr), and prints its size and the short name
// of its format from the installed format table, as WIDTHxHEIGHT NAME, one
// line per image.
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "library/KorvaneFormats.h"
#include "library/KorvaneLibrary.h"
#include "win32/com.h"
#include "win32/gdi.h"
#include "win32/kernel.h"

namespace {

// Short names by format code, from the table.
constexpr const char* ShortNames[KVN_FORMAT_COUNT] = {
#define CLIENT_SHORT_NAME(name, code, description, key, extensions, shortName, mime) shortName,
    KVN_FORMAT_TABLE(CLIENT_SHORT_NAME)
#undef CLIENT_SHORT_NAME
};

struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The library takes UTF-16 file names.
    const int units = MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, nullptr, 0);
    if (units <= 0) return 2;
    std::basic_string<WCHAR> name(static_cast<size_t>(units), WCHAR{});
    MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, name.data(), units);

    ComPtr<IStream> stream;
    if (FAILED(SHCreateStreamOnFileEx(name.c_str(), STGM_READ, 0, FALSE, nullptr, stream.ReleaseAndGetAddressOf()))) {
      std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[i]);
      return 1;
    }
    const Bitmap bitmap(KVN_LoadImageFromStream(stream.Get()));
    BITMAP info{};
    if (!bitmap || GetObjectW(bitmap.get(), sizeof info, &info) == 0) {
      std::fprintf(stderr, "%s: cannot load %s\n", argv[0], argv[i]);
      return 1;
    }
    int32_t format = KVN_FIF_UNKNOWN, width = 0, height = 0, depth = 0;
    KVN_ImageInfo(name.c_str(), &format, &width, &height, &depth);
    const bool known = format >= 0 && format < KVN_FORMAT_COUNT;
    std::printf("%dx%d %s\n", static_cast<int>(info.bmWidth), static_cast<int>(info.bmHeight),
                known ? ShortNames[format] : "unknown");
  }
  return 0;
}
