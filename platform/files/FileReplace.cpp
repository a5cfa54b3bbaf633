// The portable part of the file writer: temporary names, the removal of
// those a killed writer left, and the check for names that are no files.
#include "files/FileReplace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "files/FileReplaceInternal.h"

namespace files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view Marker = ".korvane-";
constexpr std::string_view Suffix = ".tmp";
constexpr std::size_t TagDigits = 8;
// The longest name of a folder entry on the systems we run on, in bytes.
constexpr std::size_t LongestName = 255;

// A name as UTF-8 bytes (on POSIX systems the bytes as they are; on Windows
// the UTF-16 name converted, never through the ANSI code page).
std::string Utf8Name(const fs::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class TFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "files"; }
  std::string message(int) const override { return "not a regular file"; }
};

// Sweeping reads every entry of the folder, so that a program writing many
// files into one folder read it whole for each file (a thumbnail run of a
// large collection, quadratic). A process sweeps each folder once per
// LeftoverAge: a leftover must be that old before it goes anyway, so none
// stays longer than twice that while the folder is written to.
bool SweepDue(const fs::path& folder) {
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t Remembered = 256;
  static std::mutex guard;
  static std::map<fs::path, Clock::time_point> swept;
  std::error_code error;
  fs::path key = fs::absolute(folder, error);
  if (error) return true;
  const auto now = Clock::now();
  const std::lock_guard lock(guard);
  if (const auto found = swept.find(key); found != swept.end() && now - found->second < detail::LeftoverAge)
    return false;
  if (swept.size() >= Remembered) {
    std::erase_if(swept, [&](const auto& entry) { return now - entry.second >= detail::LeftoverAge; });
    if (swept.size() >= Remembered) swept.clear();
  }
  swept.insert_or_assign(std::move(key), now);
  return true;
}

}  // namespace

namespace detail {

fs::path TemporaryPath(const fs::path& destination, std::uint32_t tag) {
  std::string name = Utf8Name(destination.filename());
  const std::size_t room = LongestName - (1 + Marker.size() + TagDigits + Suffix.size());
  if (name.size() > room) {
    // Cut at the start of a UTF-8 sequence, never inside one.
    std::size_t cut = room;
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  char digits[TagDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(tag));
  const std::string temporary = "." + name + std::string(Marker) + digits + std::string(Suffix);
  return destination.parent_path() / fs::path(std::u8string(temporary.begin(), temporary.end()));
}

void RemoveLeftovers(const fs::path& folder) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  if (!SweepDue(where)) return;
  const auto limit = fs::file_time_type::clock::now() - LeftoverAge;
  std::error_code error;
  for (fs::directory_iterator it(where, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& path = it->path();
    if (!IsTemporaryName(Utf8Name(path.filename()))) continue;
    // Each step may fail when another writer removed the file first.
    std::error_code ignored;
    if (it->symlink_status(ignored).type() != fs::file_type::regular) continue;
    const auto changed = fs::last_write_time(path, ignored);
    if (ignored || changed >= limit) continue;
    fs::remove(path, ignored);
  }
}

std::error_code NotARegularFile() {
  static const TFileCategory category;
  return {1, category};
}

}  // namespace detail

bool IsTemporaryName(std::string_view name) {
  if (name.size() < 2 + Marker.size() + TagDigits + Suffix.size() || name.front() != '.' || !name.ends_with(Suffix))
    return false;
  const std::string_view rest = name.substr(0, name.size() - Suffix.size());
  return std::ranges::all_of(rest.substr(rest.size() - TagDigits), IsHexDigit) &&
         rest.substr(0, rest.size() - TagDigits).ends_with(Marker);
}

bool IsSpecialFile(std::u16string_view fileName) {
  const fs::path path = detail::SystemPath(fileName);
  if (path.empty()) return false;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status) && !fs::is_regular_file(status);
}

}  // namespace files
