// What the portable part of the file writer and its system-specific part
// (FileReplacePosix.cpp) share.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace files::detail {

// A temporary file whose last change is older than this was left by a
// writer that died: a live writer writes its file in one go, well within it.
inline constexpr std::chrono::minutes LeftoverAge{15};

// The name by which the system knows the file (on POSIX systems UTF-8, with
// ill-formed UTF-16 turned into U+FFFD as everywhere else a name reaches the
// system). Empty for an empty name or one with a null character in it,
// which names no file.
std::filesystem::path SystemPath(std::u16string_view fileName);

// ".NAME.korvane-XXXXXXXX.tmp" beside the destination, XXXXXXXX the tag in
// hexadecimal; NAME is shortened where the whole would pass the longest name
// a folder entry may have.
std::filesystem::path TemporaryPath(const std::filesystem::path& destination, std::uint32_t tag);

// Removes the temporary files older than LeftoverAge from the folder, once
// per LeftoverAge for each folder in a process. Best effort: what cannot be
// read or removed stays.
void RemoveLeftovers(const std::filesystem::path& folder);

// The failure for a destination that exists but is no regular file.
std::error_code NotARegularFile();

}  // namespace files::detail
