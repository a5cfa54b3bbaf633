// The imaging-component image class: decodes the first frame of a file or
// stream through the imaging component, takes bitmaps for saving, and
// encodes into the container its ImageFormat selects.
#pragma once

#include "common/ComPtr.h"
#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"
#include "win32/wincodec.h"

namespace vcl {

// A failure of the imaging component, with a message.
class EWICImageError : public Exception {
 public:
  using Exception::Exception;
};

class TWICImage {
 public:
  // Raises EWICImageError when the imaging factory cannot be created.
  TWICImage();
  TWICImage(const TWICImage&) = delete;
  TWICImage& operator=(const TWICImage&) = delete;

  // Decode the first frame; raise EWICImageError on any failure, leaving the
  // image empty. A file is only read. A stream is read from its position to
  // its end, or from its beginning when it is already at its end.
  void LoadFromFile(const UnicodeString& fileName);
  void LoadFromStream(TStream& stream);
  // The same for a file's stream: the component may take the file's name as
  // a hint for formats that carry no signature.
  void LoadFromStream(TStream& stream, const UnicodeString& fileName);

  // Its own 32-bit copy of the bitmap's pixels, as its alpha format says:
  // straight BGRA (afDefined), premultiplied BGRA (afPremultiplied) or BGR
  // (afIgnored, and every bitmap that is not a 32-bit DIB section, whose
  // fourth byte is no alpha); the container becomes BMP. An empty bitmap
  // empties the image.
  void Assign(const TBitmap& source);

  // Encodes with the container ImageFormat selects (BMP, PNG, JPEG, TIFF,
  // GIF) and replaces the file; raises EWICImageError when the image is
  // empty, the container has no encoder, or the file cannot be written.
  void SaveToFile(const UnicodeString& fileName) const;

  bool Empty() const { return !bitmap_; }
  int Width() const;
  int Height() const;
  // The container of the decoded file (wifBmp after Assign); setting it
  // selects the encoder.
  TWICImageFormat ImageFormat() const { return imageFormat_; }
  void SetImageFormat(TWICImageFormat format) { imageFormat_ = format; }
  // The imaging component's identifier of the decoded file's container (the
  // BMP container after Assign), also for the containers ImageFormat calls
  // wifOther.
  const GUID& ContainerFormat() const { return container_; }
  // The decoded picture in the source's own pixel format (null when empty);
  // borrowed: the image keeps its reference.
  IWICBitmap* Handle() const { return bitmap_.Get(); }
  // The factory the image works with.
  IWICImagingFactory* ImagingFactory() const { return factory_.Get(); }

 private:
  void Load(IWICBitmapDecoder* decoder);

  ComPtr<IWICImagingFactory> factory_;
  ComPtr<IWICBitmap> bitmap_;
  TWICImageFormat imageFormat_ = wifBmp;
  GUID container_ = GUID_ContainerFormatBmp;
};

// An IStream over one of our streams from its position on, as the image
// reads streams; a file's stream (fileName not empty) reports the file's
// name in its Stat. The stream must outlive the IStream's use.
ComPtr<IStream> CreateStreamAdapter(TStream& stream, const UnicodeString& fileName = {});

}  // namespace vcl
