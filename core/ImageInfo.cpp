// Image information from the first back end of the table that answers,
// with or without the details a viewer or a thumbnailer shows.
#include "core/BackEnds.h"
#include "core/ChainBackEnds.h"
#include "core/Korvane.h"
#include "vcl/Classes.h"
#include "freeimage/FreeImage.h"
#include "win32/kernel.h"

namespace Korvane {

namespace {

// The first back end of the table that answers; with Details, also what it
// knows beyond format, size and depth.
bool QueryInfo(std::u16string_view FileName, TImageInfo& info, TImageDetails* Details) {
  SetLastError(ERROR_SUCCESS);
  // The file is opened once, here, and every back end reads it through
  // that handle. A folder, FIFO or device is no image: refused at once.
  bool noRegularFile = false;
  const vcl::TFileHandle opened = vcl::OpenFileToRead(FileName, &noRegularFile);
  if (noRegularFile) return false;
  const TSourceFile file{FileName, opened.get()};
  // A back end that fails may leave what it found (FreeImage the format
  // it detected); the next one keeps it unless it writes its own.
  for (const TBackEnd& backEnd : ChainBackEnds()) {
    if (Details != nullptr) *Details = {};
    if (backEnd.Info(file, info, Details)) return true;
  }
  return false;
}

}  // namespace

bool ImageInfo(std::u16string_view FileName, int& ImageFormat, int& Width, int& Height, int& BitDepth) {
  TImageInfo info{FreeImage::FIF_UNKNOWN, 0, 0, 0};
  const bool result = QueryInfo(FileName, info, nullptr);
  ImageFormat = info.ImageFormat;
  Width = info.Width;
  Height = info.Height;
  BitDepth = info.BitDepth;
  return result;
}

bool ImageInfoEx(std::u16string_view FileName, int& ImageFormat, int& Width, int& Height, int& BitDepth,
                 TImageDetails& Details) {
  TImageInfo info{FreeImage::FIF_UNKNOWN, 0, 0, 0};
  const bool result = QueryInfo(FileName, info, &Details);
  if (!result) Details = {};
  ImageFormat = info.ImageFormat;
  Width = info.Width;
  Height = info.Height;
  BitDepth = info.BitDepth;
  return result;
}

}  // namespace Korvane
