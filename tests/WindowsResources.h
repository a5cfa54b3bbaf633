// What a Windows test process holds, counted where the system's own count
// cannot be had: under Wine GetGuiResources always answers 0 and
// GetProcessHandleCount 0, which would let every leak check pass.
#pragma once

#include "win32/wintypes.h"

#include <winternl.h>

#include <cstdint>
#include <vector>

namespace testing_support {

// The GDI bitmaps alive in the process: the entries of the process's GDI
// handle table (its address is in the process environment block, on Windows
// and in Wine alike) whose handle GDI still describes as a bitmap. -1 when
// there is no table to read.
inline long LiveBitmaps() {
  struct Entry {
    std::uint64_t kernelObject;
    std::uint32_t owner;
    std::uint16_t unique;
    std::uint8_t type;
    std::uint8_t flags;
    std::uint64_t userObject;
  };
  static_assert(sizeof(Entry) == 24);
  constexpr unsigned entries = 0x10000;
  constexpr std::size_t handleTableOffset = 0xF8;  // PEB.GdiSharedHandleTable, x64
  PROCESS_BASIC_INFORMATION process{};
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &process, sizeof process, nullptr) < 0)
    return -1;
  const auto* peb = reinterpret_cast<const std::uint8_t*>(process.PebBaseAddress);
  const auto* table = *reinterpret_cast<const Entry* const*>(peb + handleTableOffset);
  if (table == nullptr) return -1;
  long count = 0;
  for (unsigned i = 0; i < entries; ++i) {
    const Entry& entry = table[i];
    if (entry.unique == 0 && entry.type == 0) continue;
    const auto handle = reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(i | (std::uint32_t{entry.unique} << 16)));
    if (GetObjectType(handle) == OBJ_BITMAP) ++count;
  }
  return count;
}

// The process's kernel handles (files, mappings, events, threads...), from
// the system's list of every process's handles. -1 when it cannot be read.
inline long OpenHandles() {
  struct Entry {
    ULONG ownerProcess;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ULONG access;
  };
  struct List {
    ULONG count;
    Entry entries[1];
  };
  constexpr auto SystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
  constexpr NTSTATUS LengthMismatch = static_cast<NTSTATUS>(0xC0000004);
  std::vector<std::uint64_t> buffer(1 << 16);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    const auto bytes = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    const NTSTATUS status = NtQuerySystemInformation(SystemHandleInformation, buffer.data(), bytes, &needed);
    if (status == LengthMismatch) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (status < 0) return -1;
    const auto* list = reinterpret_cast<const List*>(buffer.data());
    long count = 0;
    for (ULONG i = 0; i < list->count; ++i)
      if (list->entries[i].ownerProcess == GetCurrentProcessId()) ++count;
    return count;
  }
  return -1;
}

}  // namespace testing_support
