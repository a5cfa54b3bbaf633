// korvane info: format, size and bit depth of each file, its orientation,
// colour profile, pages and (camera RAW) camera, from the library's header
// queries; no pixels are decoded. The standard input ("-") is read into a
// temporary file once and asked about there.
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Decoding.h"
#include "Files.h"
#include "common/ComPtr.h"
#include "library/KorvaneLibrary.h"
#include "vcl/SysUtils.h"
#include "wic/WICContainers.h"
#include "win32/kernel.h"
#include "win32/wincodec.h"

namespace KorvaneTool {

namespace {

struct TInfo {
  int32_t Format = -1;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitDepth = 0;                  // 0: the decoder reports none (camera RAW files)
  std::optional<std::string> Container;  // for format -1: the imaging component's name of it
  int32_t Orientation = 0;               // EXIF 1..8; 0: none recorded
  int32_t Pages = 1;
  bool HasICCProfile = false;
  std::string ICCDescription;
  std::string CameraMake, CameraModel;  // camera RAW files
  int32_t RawBitDepth = 0;
};

// A terminated UTF-16 field of the library's records as UTF-8.
std::string Utf8(const WCHAR* text) {
  int length = 0;
  while (text[length] != 0) ++length;
  if (length == 0) return {};
  std::string utf8(static_cast<std::size_t>(length) * 3, '\0');
  utf8.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), length * 3, nullptr, nullptr)));
  return utf8;
}

// COM for the calling thread, for one scope.
class TComInitialization {
 public:
  TComInitialization() : initialized_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~TComInitialization() {
    if (initialized_) CoUninitialize();
  }
  TComInitialization(const TComInitialization&) = delete;
  TComInitialization& operator=(const TComInitialization&) = delete;

 private:
  bool initialized_;
};

// What the platform's imaging component calls the container of a file ("HEIF",
// "JPEG XL"): the library's format codes have none for what only it reads.
// Nothing when it does not read the file or has no name for the container.
std::optional<std::string> ContainerName(const TLibraryName& name) {
  const TComInitialization com;
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICBitmapDecoder> decoder;
  GUID container;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.ReleaseAndGetVoidAddress())) ||
      FAILED(factory->CreateDecoderFromFilename(name.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                decoder.ReleaseAndGetAddressOf())) ||
      FAILED(decoder->GetContainerFormat(&container)))
    return std::nullopt;
  const std::u16string text = WICImageLoader::WICContainerName(container);
  if (text.empty()) return std::nullopt;
  const int length = static_cast<int>(text.size());
  std::string utf8(static_cast<std::size_t>(length) * 3, '\0');
  utf8.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, vcl::PWideChar(text.c_str()), length, utf8.data(), length * 3, nullptr, nullptr)));
  return utf8;
}

// The standard input, copied into a temporary file at the first call.
class TStandardInput {
 public:
  // The copy's path, or the reason there is none.
  std::variant<std::filesystem::path, std::string> Path() {
    if (!FCopy) {
      FCopy.emplace();
      FFailure = CopyStandardInputTo(FCopy->Path());
    }
    if (FFailure) return *FFailure;
    return FCopy->Path();
  }

 private:
  std::optional<TTemporaryFile> FCopy;
  std::optional<std::string> FFailure;
};

// The file's information, or the reason there is none.
std::variant<TInfo, std::string> ReadInfo(const std::filesystem::path& argument, TStandardInput& input) {
  std::filesystem::path file = argument;
  if (NamesStandardInput(argument)) {
    auto copy = input.Path();
    if (const auto* failure = std::get_if<std::string>(&copy)) return *failure;
    file = std::get<std::filesystem::path>(copy);
  } else if (auto problem = InputProblem(file)) {
    return *problem;
  }
  const auto name = LibraryName(file);
  if (!name) return std::string("file name is not valid UTF-8");
  TInfo info;
  // The plain header query first: it runs in a worker, so a file whose
  // decoder crashes or hangs is named with its reason before the detailed
  // query reads it.
  if (!KVN_ImageInfo(name->c_str(), &info.Format, &info.Width, &info.Height, &info.BitDepth))
    return DecoderFailure().value_or("not a recognised image, or damaged");
  TImageInfoEx details{};
  details.Size = sizeof details;
  if (KVN_ImageInfoEx(name->c_str(), &details)) {
    info.Format = details.ImageFormat;
    info.Width = details.Width;
    info.Height = details.Height;
    info.BitDepth = details.BitDepth;
    info.Orientation = details.Orientation;
    info.Pages = details.Pages > 0 ? details.Pages : 1;
    info.HasICCProfile = details.HasICCProfile != 0;
    info.ICCDescription = Utf8(details.ICCDescription);
    info.CameraMake = Utf8(details.CameraMake);
    info.CameraModel = Utf8(details.CameraModel);
    info.RawBitDepth = details.RawBitDepth;
  } else if (auto failure = DecoderFailure()) {
    return *failure;
  }
  if (info.Format == -1) info.Container = ContainerName(*name);
  return info;
}

// "Unknown picture format (HEIF)" where the container has a name.
std::string FormatText(const TInfo& info) {
  std::string text(FormatDescription(info.Format));
  if (info.Container) text += " (" + *info.Container + ")";
  return text;
}

// The details after size and depth: ", orientation 6, ICC profile (sRGB),
// 3 pages, camera Canon EOS 550D, 14-bit sensor data".
std::string DetailText(const TInfo& info) {
  std::string text;
  if (info.Orientation != 0) text += ", orientation " + std::to_string(info.Orientation);
  if (info.HasICCProfile)
    text += info.ICCDescription.empty() ? ", ICC profile" : ", ICC profile (" + info.ICCDescription + ")";
  if (info.Pages > 1) text += ", " + std::to_string(info.Pages) + " pages";
  const std::string camera =
      info.CameraMake + (info.CameraMake.empty() || info.CameraModel.empty() ? "" : " ") + info.CameraModel;
  if (!camera.empty()) text += ", camera " + camera;
  if (info.RawBitDepth > 0) text += ", " + std::to_string(info.RawBitDepth) + "-bit sensor data";
  return text;
}

}  // namespace

int RunInfo(const TInfoOptions& options) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  size_t failed = 0;
  TStandardInput input;
  for (const auto& file : options.Files) {
    const auto outcome = ReadInfo(file, input);
    if (const auto* reason = std::get_if<std::string>(&outcome)) {
      ++failed;
      // In JSON the failure is an entry of its own; the error stream only
      // sums up.
      if (options.Json)
        list.push_back(Json{{"file", PathText(file)}, {"error", *reason}});
      else
        ReportFailure(file, *reason);
      continue;
    }
    const auto& info = std::get<TInfo>(outcome);
    if (options.Json) {
      const TFormat* format = FormatByCode(info.Format);
      Json entry{{"file", PathText(file)},
                 {"format", nullptr},
                 {"mime", nullptr},
                 {"format_code", info.Format},
                 {"format_name", FormatDescription(info.Format)},
                 {"width", info.Width},
                 {"height", info.Height},
                 {"bit_depth", nullptr}};
      if (format != nullptr) {
        entry["format"] = format->ShortName;
        entry["mime"] = format->Mime;
      }
      if (info.BitDepth > 0) entry["bit_depth"] = info.BitDepth;
      entry["orientation"] = info.Orientation != 0 ? Json(info.Orientation) : Json(nullptr);
      entry["pages"] = info.Pages;
      entry["icc_profile"] = info.HasICCProfile;
      entry["icc_description"] = info.ICCDescription.empty() ? Json(nullptr) : Json(info.ICCDescription);
      if (info.Format == KVN_FIF_RAW) {
        entry["camera_make"] = info.CameraMake.empty() ? Json(nullptr) : Json(info.CameraMake);
        entry["camera_model"] = info.CameraModel.empty() ? Json(nullptr) : Json(info.CameraModel);
        entry["raw_bit_depth"] = info.RawBitDepth > 0 ? Json(info.RawBitDepth) : Json(nullptr);
      }
      if (info.Container) entry["container"] = *info.Container;
      list.push_back(std::move(entry));
    } else {
      std::cout << PathText(file) << ": " << FormatText(info) << ", " << info.Width << 'x' << info.Height << ", ";
      if (info.BitDepth > 0)
        std::cout << info.BitDepth << (info.BitDepth == 1 ? " bit" : " bits") << " per pixel";
      else
        std::cout << "bit depth unknown";
      std::cout << DetailText(info) << '\n';
    }
  }
  // File names that are not UTF-8 come out with U+FFFD rather than failing.
  if (options.Json) std::cout << list.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  std::cout.flush();
  if (options.Json && failed > 0)
    std::cerr << "korvane: " << failed << " of " << options.Files.size() << (options.Files.size() == 1 ? " file" : " files")
              << " could not be read (see their \"error\" entries)\n";
  return failed > 0 ? 1 : 0;
}

}  // namespace KorvaneTool
