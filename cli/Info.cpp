// korvane info: format, size and bit depth of each file from the library's
// header query; no pixels are decoded.
#include <iostream>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Files.h"
#include "library/KorvaneLibrary.h"

namespace KorvaneTool {

namespace {

struct TInfo {
  int32_t Format = -1;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitDepth = 0;  // 0: the decoder reports none (camera RAW files)
};

// The file's information, or the reason there is none.
std::variant<TInfo, std::string> ReadInfo(const std::filesystem::path& file) {
  if (auto problem = InputProblem(file)) return *problem;
  const auto name = LibraryName(file);
  if (!name) return std::string("file name is not valid UTF-8");
  TInfo info;
  if (!KVN_ImageInfo(name->c_str(), &info.Format, &info.Width, &info.Height, &info.BitDepth))
    return std::string("not a recognised image, or damaged");
  return info;
}

}  // namespace

int RunInfo(const TInfoOptions& options) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  int status = 0;
  for (const auto& file : options.Files) {
    const auto outcome = ReadInfo(file);
    if (const auto* reason = std::get_if<std::string>(&outcome)) {
      ReportFailure(file, *reason);
      status = 1;
      if (options.Json) list.push_back(Json{{"file", PathText(file)}, {"error", *reason}});
      continue;
    }
    const auto& info = std::get<TInfo>(outcome);
    if (options.Json) {
      Json entry{{"file", PathText(file)},
                 {"format", info.Format},
                 {"format_name", FormatDescription(info.Format)},
                 {"width", info.Width},
                 {"height", info.Height},
                 {"bit_depth", nullptr}};
      if (info.BitDepth > 0) entry["bit_depth"] = info.BitDepth;
      list.push_back(std::move(entry));
    } else {
      std::cout << PathText(file) << ": " << FormatDescription(info.Format) << ", " << info.Width << 'x'
                << info.Height << ", ";
      if (info.BitDepth > 0)
        std::cout << info.BitDepth << (info.BitDepth == 1 ? " bit" : " bits") << " per pixel\n";
      else
        std::cout << "bit depth unknown\n";
    }
  }
  // File names that are not UTF-8 come out with U+FFFD rather than failing.
  if (options.Json) std::cout << list.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  std::cout.flush();
  return status;
}

}  // namespace KorvaneTool
