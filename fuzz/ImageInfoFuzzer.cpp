// KVN_ImageInfo on the input written to a file, under a name whose extension
// sends it to LibRaw, to FreeImage or to the imaging component first.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "FuzzSupport.h"
#include "win32/kernel.h"

namespace {

const char* const Extensions[] = {".png", ".jpg", ".tif", ".gif", ".bmp", ".ico", ".tga",
                                  ".nef", ".dng", ".cr2", ".raw", ".psd", ""};

// One folder per process, removed at exit.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/korvane-fuzz-info-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  static const struct Remover {
    ~Remover() { ::rmdir(Folder().c_str()); }
  } remover;
  return folder;
}

std::u16string Wide(const std::string& text) {
  std::u16string wide(text.size() + 1, u'\0');
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(units > 0 ? static_cast<std::size_t>(units - 1) : 0);
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Folder() + "/input" + Extensions[size % std::size(Extensions)];
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  int32_t format = 0, width = 0, height = 0, depth = 0;
  if (KVN_ImageInfo(Wide(path).c_str(), &format, &width, &height, &depth) != 0 && (format < -1 || format > 36))
    __builtin_trap();
  ::unlink(path.c_str());
  return 0;
}
