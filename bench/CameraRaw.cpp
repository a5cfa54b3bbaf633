#include "CameraRaw.h"

#include "DirectHandles.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace camera_raw {

namespace {

using direct_handles::Image;
using direct_handles::Memory;

struct CloseTiff {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The preview as a camera stores it: a baseline JPEG at the sensor's size.
std::vector<std::uint8_t> PreviewJpeg(FIBITMAP* picture) {
  const Memory memory(FreeImage_OpenMemory());
  if (memory == nullptr || !FreeImage_SaveToMemory(FIF_JPEG, picture, memory.get(), JPEG_QUALITYGOOD)) return {};
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!FreeImage_AcquireMemory(memory.get(), &data, &size)) return {};
  return {data, data + size};
}

constexpr int SensorBits = 14;
constexpr int SensorWhite = (1 << SensorBits) - 1;

// The picture's samples as an RGGB sensor would record them: one colour a
// site, linear light, 14 bits, with a little noise, as a sensor's data have.
std::vector<std::uint16_t> Mosaic(FIBITMAP* picture) {
  std::array<int, 256> linear{};
  for (int v = 0; v < 256; ++v) {
    const double c = v / 255.0;
    linear[v] = static_cast<int>(
        std::lround(SensorWhite * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4))));
  }
  const unsigned width = FreeImage_GetWidth(picture), height = FreeImage_GetHeight(picture);
  std::vector<std::uint16_t> sites(std::size_t{width} * height);
  std::uint32_t state = 2463534242u;
  for (unsigned y = 0; y < height; ++y) {
    // FreeImage stores rows bottom up, in blue-green-red order.
    const BYTE* row = FreeImage_GetScanLine(picture, static_cast<int>(height - 1 - y));
    for (unsigned x = 0; x < width; ++x) {
      const int channel = (y % 2 == 0) ? (x % 2 == 0 ? FI_RGBA_RED : FI_RGBA_GREEN)
                                       : (x % 2 == 0 ? FI_RGBA_GREEN : FI_RGBA_BLUE);
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      const int noise = static_cast<int>(state & 31) - 16;
      sites[std::size_t{y} * width + x] =
          static_cast<std::uint16_t>(std::clamp(linear[row[3 * x + channel]] + noise, 0, SensorWhite));
    }
  }
  return sites;
}

// Sensor data as cameras and DNG store them: lossless JPEG (process 14,
// first predictor), each row read as half as many two-sample pixels so that
// a sample is predicted from the one of its own colour beside it. Written by
// hand because no library on the machine writes lossless JPEG; only this
// benchmark's input needs it.
class TLosslessJpeg {
 public:
  std::vector<std::uint8_t> Encode(const std::vector<std::uint16_t>& sites, unsigned width, unsigned height) {
    bytes_.clear();
    Marker(0xD8);
    // One Huffman table for the difference categories 0 to 16, the common
    // small ones with the short codes.
    static constexpr std::array<std::uint8_t, 16> Counts{0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    static constexpr std::array<std::uint8_t, 17> Values{6, 4, 5, 7, 8, 3, 9, 2, 10, 1, 11, 0, 12, 13, 14, 15, 16};
    MakeCodes(Counts, Values);
    Segment(0xC4, [&] {
      Put({0x00});  // table class 0, number 0
      bytes_.insert(bytes_.end(), Counts.begin(), Counts.end());
      bytes_.insert(bytes_.end(), Values.begin(), Values.end());
    });
    const unsigned pixels = width / 2;
    Segment(0xC3, [&] {
      Put({SensorBits});
      Word(height);
      Word(pixels);
      Put({2});
      for (const unsigned component : {1, 2}) Put({component, 0x11, 0x00});
    });
    Segment(0xDA, [&] {
      Put({2});
      for (const unsigned component : {1, 2}) Put({component, 0x00});
      Put({1, 0, 0});  // predictor 1, no point transform
    });
    std::array<int, 2> above{1 << (SensorBits - 1), 1 << (SensorBits - 1)};
    for (unsigned y = 0; y < height; ++y) {
      const std::uint16_t* row = sites.data() + std::size_t{y} * width;
      for (unsigned x = 0; x < 2 * pixels; ++x) {
        // The first pixel of a row from the first of the row above, the rest
        // from their left neighbour of the same colour.
        const int predicted = x < 2 ? above[x] : row[x - 2];
        if (x < 2) above[x] = row[x];
        Difference(row[x] - predicted);
      }
    }
    Flush();
    Marker(0xD9);
    return std::move(bytes_);
  }

 private:
  void Put(std::initializer_list<unsigned> values) {
    for (const unsigned value : values) bytes_.push_back(static_cast<std::uint8_t>(value));
  }
  void Marker(unsigned code) { Put({0xFF, code}); }
  void Word(unsigned value) { Put({value >> 8, value & 0xFF}); }
  template <class TBody>
  void Segment(std::uint8_t code, const TBody& body) {
    Marker(code);
    const std::size_t at = bytes_.size();
    Word(0);
    body();
    const std::size_t length = bytes_.size() - at;
    bytes_[at] = static_cast<std::uint8_t>(length >> 8);
    bytes_[at + 1] = static_cast<std::uint8_t>(length & 0xFF);
  }
  // The canonical codes of the table, by category.
  void MakeCodes(const std::array<std::uint8_t, 16>& counts, const std::array<std::uint8_t, 17>& values) {
    unsigned code = 0, index = 0;
    for (unsigned length = 1; length <= 16; ++length, code <<= 1)
      for (unsigned i = 0; i < counts[length - 1]; ++i, ++code, ++index) codes_[values[index]] = {code, length};
  }
  void Difference(int difference) {
    const unsigned magnitude = static_cast<unsigned>(std::abs(difference));
    unsigned category = 0;
    while ((magnitude >> category) != 0) ++category;
    Bits(codes_[category].Code, codes_[category].Length);
    // Negative differences as their one's complement in `category` bits.
    if (category > 0) Bits(static_cast<unsigned>(difference < 0 ? difference - 1 : difference), category);
  }
  void Bits(unsigned value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      pending_ = static_cast<std::uint8_t>(pending_ << 1 | ((value >> i) & 1));
      if (++filled_ == 8) Byte();
    }
  }
  void Byte() {
    bytes_.push_back(pending_);
    if (pending_ == 0xFF) bytes_.push_back(0x00);  // stuffed
    pending_ = 0;
    filled_ = 0;
  }
  // The last byte padded with ones.
  void Flush() {
    while (filled_ != 0) Bits(1, 1);
  }

  struct TCode {
    unsigned Code = 0, Length = 0;
  };
  std::array<TCode, 17> codes_{};
  std::vector<std::uint8_t> bytes_;
  std::uint8_t pending_ = 0;
  unsigned filled_ = 0;
};

// The file's two directories; false when libtiff refuses any part.
bool WriteDng(TIFF* t, const std::vector<std::uint8_t>& preview, const std::vector<std::uint8_t>& sensor,
              std::uint32_t w, std::uint32_t h) {
  // The first directory: the preview, a whole JPEG stream in one strip, with
  // the sensor data's directory below it.
  const std::array<std::uint8_t, 4> dngVersion{1, 4, 0, 0};
  std::array<std::uint64_t, 1> subDirectory{0};
  bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE) && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w) &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) && TIFFSetField(t, TIFFTAG_MAKE, "Korvane") &&
            TIFFSetField(t, TIFFTAG_MODEL, "Bench camera") && TIFFSetField(t, TIFFTAG_DNGVERSION, dngVersion.data()) &&
            TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Korvane Bench camera") &&
            TIFFSetField(t, TIFFTAG_SUBIFD, 1, subDirectory.data());
  // Written as it is: the stream carries its own tables.
  ok = ok && TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(preview.data()),
                               static_cast<tmsize_t>(preview.size())) == static_cast<tmsize_t>(preview.size());
  ok = ok && TIFFWriteDirectory(t);

  // The sensor data: RGGB, 14 bits in lossless JPEG, linear sRGB primaries.
  const std::array<std::uint16_t, 2> repeat{2, 2};
  const std::array<std::uint8_t, 4> pattern{0, 1, 1, 2};
  // XYZ (D65) to linear sRGB: the camera's colours are the sRGB primaries.
  const std::array<float, 9> colourMatrix{3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                          0.0415f, 0.0557f,  -0.2040f, 1.0570f};
  const std::array<float, 3> neutral{1, 1, 1};
  const std::uint32_t white = SensorWhite;
  ok = ok && TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0) && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w) &&
       TIFFSetField(t, TIFFTAG_IMAGELENGTH, h) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16) &&
       TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) && TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) &&
       TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA) &&
       TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h) &&
       TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat.data()) &&
       TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern.data()) &&
       TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, colourMatrix.data()) &&
       TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21) &&  // D65
       TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral.data()) && TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
  ok = ok && TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(sensor.data()),
                               static_cast<tmsize_t>(sensor.size())) == static_cast<tmsize_t>(sensor.size());
  return ok && TIFFWriteDirectory(t);
}

}  // namespace

bool WriteCameraRaw(const char* painting, const char* target, int width, int height) {
  // Two-sample pixels and a 2 x 2 filter pattern need even sides.
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) return false;
  const Image source(FreeImage_Load(FIF_JPEG, painting, JPEG_ACCURATE));
  if (source == nullptr) return false;
  const Image picture(FreeImage_Rescale(source.get(), width, height, FILTER_CATMULLROM));
  if (picture == nullptr || FreeImage_GetBPP(picture.get()) != 24) return false;
  const std::vector<std::uint8_t> preview = PreviewJpeg(picture.get());
  if (preview.empty()) return false;
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  const std::vector<std::uint8_t> sensor = TLosslessJpeg().Encode(Mosaic(picture.get()), w, h);
  // Written under another name first, so that a failed run never leaves a
  // file the next one would take for whole.
  const std::filesystem::path part = std::string(target) + ".part";
  bool ok = false;
  {
    const std::unique_ptr<TIFF, CloseTiff> tiff(TIFFOpen(part.c_str(), "w"));
    ok = tiff != nullptr && WriteDng(tiff.get(), preview, sensor, w, h);
  }
  std::error_code error;
  if (ok) std::filesystem::rename(part, target, error);
  if (!ok || error) std::filesystem::remove(part, error);
  return ok && !error;
}

}  // namespace camera_raw
