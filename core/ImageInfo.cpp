// Image information from the first back end of the table that answers.
#include "core/BackEnds.h"
#include "core/ChainBackEnds.h"
#include "core/Korvane.h"
#include "vcl/Classes.h"
#include "freeimage/FreeImage.h"
#include "win32/kernel.h"

namespace Korvane {

bool ImageInfo(std::u16string_view FileName, int& ImageFormat, int& Width, int& Height, int& BitDepth) {
  TImageInfo info{FreeImage::FIF_UNKNOWN, 0, 0, 0};
  bool result = false;
  SetLastError(ERROR_SUCCESS);
  // The file is opened once, here, and every back end reads it through
  // that handle. A folder, FIFO or device is no image: refused at once.
  bool noRegularFile = false;
  const vcl::TFileHandle opened = vcl::OpenFileToRead(FileName, &noRegularFile);
  if (!noRegularFile) {
    const TSourceFile file{FileName, opened.get()};
    // A back end that fails may leave what it found (FreeImage the format
    // it detected); the next one keeps it unless it writes its own.
    for (const TBackEnd& backEnd : ChainBackEnds())
      if (backEnd.Info(file, info)) {
        result = true;
        break;
      }
  }
  ImageFormat = info.ImageFormat;
  Width = info.Width;
  Height = info.Height;
  BitDepth = info.BitDepth;
  return result;
}

}  // namespace Korvane
