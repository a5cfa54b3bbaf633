// Decoding in worker processes on Windows: the chain run in korvane-worker.exe
// gives the very pictures and records the chain gives in this process, from
// files, memory blocks and streams; a worker that is ended between two calls
// is replaced; a decode over the limits fails with its reason while this
// process goes on.
#include <gtest/gtest.h>

#include "win32/kernel.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/BackEnds.h"
#include "core/ChainBackEnds.h"
#include "core/Conversions.h"
#include "core/Korvane.h"
#include "isolation/IsolatedBackEnds.h"
#include "isolation/WorkerProcess.h"
#include "library/KorvaneErrors.h"
#include "streams/ReadMemoryStream.h"
#include "vcl/Classes.h"
#include "vcl/Graphics.h"

namespace {

namespace fs = std::filesystem;
using Korvane::TBackEnd;
using testing_support::Corpus;

// A decode held longer than this is ended; a worker may commit this much.
const bool limits = [] {
  // This runs while the program's globals are initialised, before main and so before a test can
  // start a worker. The values are strings because they travel through the environment: 3 seconds
  // for a decode, 256 MiB for a worker.
  return _putenv_s("KORVANE_DECODE_TIMEOUT", "3") == 0 && _putenv_s("KORVANE_DECODE_MEMORY", "256") == 0;
}();

// The thread test casts 0, 1 and 2 to this type, so the values must stay consecutive from zero.
enum class TInputKind { File, Memory, Stream };

// Everything a load gives: the record, the stream's position after it, and
// the bitmap as GDI holds it (its kind, layout, colour table and bytes).
struct TOutcome {
  bool loaded = false;
  Korvane::TLoadResult result{};
  // Stays 0 for file and memory loads, which never touch the stream; only a stream load can move
  // it.
  std::int64_t position = 0;
  bool section = false;
  // Copied from a DIB section, but made up by Describe for a device bitmap, which has no header of
  // its own.
  BITMAPINFOHEADER header{};
  // Filled only for DIB sections of 8 bits or fewer; empty otherwise.
  std::vector<RGBQUAD> colors;
  std::vector<std::uint8_t> pixels;
  int pixelFormat = 0, alphaFormat = 0;
  bool transparent = false;
};

// Fills an outcome passed in rather than returning one, because the ASSERT macros leave with a
// plain return and so need a void function.
void Describe(vcl::TBitmap& bitmap, TOutcome& outcome) {
  outcome.pixelFormat = bitmap.PixelFormat();
  outcome.alphaFormat = bitmap.AlphaFormat();
  outcome.transparent = bitmap.Transparent();
  const HBITMAP handle = bitmap.Handle();
  ASSERT_NE(handle, nullptr);
  DIBSECTION dib{};
  // GetObjectW fills a whole DIBSECTION only for a DIB section. For a device bitmap it returns the
  // smaller size of a BITMAP, and the code goes on to the GetDIBits path below.
  outcome.section = GetObjectW(handle, sizeof dib, &dib) == static_cast<int>(sizeof dib);
  if (outcome.section) {
    outcome.header = dib.dsBmih;
    const auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
    // Copies whole rows with their padding, so padding bytes take part in the comparison too. A
    // 24-bit row of 127 pixels holds 381 bytes but takes 384. The cast comes first so that the
    // product is computed as size_t, not as a 32-bit LONG.
    outcome.pixels.assign(bits, bits + std::size_t(dib.dsBm.bmWidthBytes) * dib.dsBm.bmHeight);
    if (dib.dsBmih.biBitCount <= 8) {
      // GDI hands out a section's colour table only through a device context that has the section
      // selected. The old object goes back in before the context is deleted.
      const HDC dc = CreateCompatibleDC(nullptr);
      const HGDIOBJ old = SelectObject(dc, handle);
      // Makes room for the largest table, 256 entries, then shrinks to the number GDI returned, so
      // a failed call, which returns 0, leaves the table empty.
      outcome.colors.resize(256);
      outcome.colors.resize(GetDIBColorTable(dc, 0, 256, outcome.colors.data()));
      SelectObject(dc, old);
      DeleteDC(dc);
    }
    return;
  }
  BITMAP device{};
  ASSERT_NE(GetObjectW(handle, sizeof device, &device), 0);
  outcome.header.biSize = sizeof outcome.header;
  outcome.header.biWidth = device.bmWidth;
  // A negative height asks GetDIBits for rows from the top down.
  outcome.header.biHeight = -device.bmHeight;
  outcome.header.biPlanes = 1;
  outcome.header.biBitCount = 32;
  // At 32 bits a pixel a row is a multiple of four bytes by itself, so width times 4 is the full
  // row length.
  outcome.pixels.resize(std::size_t(device.bmWidth) * 4 * device.bmHeight);
  const HDC screen = GetDC(nullptr);
  BITMAPINFO info{};
  // GetDIBits gets a copy of the header, so whatever it fills in there does not reach the header
  // that ExpectSame compares.
  info.bmiHeader = outcome.header;
  // An EXPECT, not an ASSERT: a failure must still go on to release the screen's device context.
  EXPECT_EQ(GetDIBits(screen, handle, 0, device.bmHeight, outcome.pixels.data(), &info, DIB_RGB_COLORS),
            device.bmHeight);
  ReleaseDC(nullptr, screen);
}

// The chain over `table`, as the loader core runs it with the default options.
TOutcome Load(std::span<const TBackEnd> table, TInputKind kind, const fs::path& path) {
  TOutcome outcome;
  const auto bytes = testing_support::ReadFile(path);
  const std::u16string name = testing_support::U16(path);
  // The file handle and the stream are set up for each input kind, though a call uses only one of
  // its three inputs. The handle stays open until the function returns, so each back end in the
  // table can read from it.
  const vcl::TFileHandle file = vcl::OpenFileToRead(name, nullptr);
  ReadMemoryStream::TReadMemoryStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
  const Korvane::TLoadOptions options = Korvane::DefaultLoadOptions();
  Korvane::ClearLoadResult(outcome.result);
  vcl::TBitmap bitmap;
  for (const TBackEnd& backEnd : table) {
    // Follows the table's order and passes over back ends the default options leave out; the first
    // one that succeeds ends the loop.
    if (!options.Loaders.Contains(backEnd.Kind)) continue;
    switch (kind) {
      case TInputKind::File:
        outcome.loaded = backEnd.LoadFile({name, file.get()}, bitmap, options, outcome.result);
        break;
      case TInputKind::Memory:
        outcome.loaded = backEnd.LoadMemory(bytes.data(), bytes.size(), bitmap, options, outcome.result);
        break;
      case TInputKind::Stream:
        // Every back end tried gets this same stream, and nothing here rewinds it between tries.
        // The position recorded below therefore also shows how failed back ends left it.
        outcome.loaded = backEnd.LoadStream(stream, bitmap, options, outcome.result);
        break;
    }
    if (outcome.loaded) {
      // Set from the table entry, so comparing two outcomes also checks that the same step of both
      // chains gave the picture.
      outcome.result.LoaderUsed = backEnd.Kind;
      break;
    }
  }
  // Read after failed loads as well, so that ExpectSame can compare the position either way.
  outcome.position = stream.Position();
  if (outcome.loaded) Describe(bitmap, outcome);
  return outcome;
}

// Stops at once if only one side loaded. Two failed loads count as the same, so a caller that
// needs a picture must check for it separately.
void ExpectSame(const TOutcome& isolated, const TOutcome& local) {
  ASSERT_EQ(isolated.loaded, local.loaded);
  EXPECT_EQ(isolated.result.OriginalWidth, local.result.OriginalWidth);
  EXPECT_EQ(isolated.result.OriginalHeight, local.result.OriginalHeight);
  EXPECT_EQ(isolated.result.OriginalBitDepth, local.result.OriginalBitDepth);
  EXPECT_EQ(isolated.result.ImageFormat, local.result.ImageFormat);
  EXPECT_EQ(isolated.result.LoaderUsed, local.result.LoaderUsed);
  EXPECT_EQ(isolated.position, local.position);
  EXPECT_EQ(isolated.section, local.section);
  EXPECT_EQ(std::memcmp(&isolated.header, &local.header, sizeof local.header), 0);
  EXPECT_EQ(isolated.colors.size(), local.colors.size());
  // Compares only the entries both tables have, which keeps the read in bounds when the sizes
  // differ; the line above reports that difference.
  EXPECT_EQ(std::memcmp(isolated.colors.data(), local.colors.data(),
                        std::min(isolated.colors.size(), local.colors.size()) * sizeof(RGBQUAD)),
            0);
  // Compared inside EXPECT_TRUE so that a failure prints the message and not the pixel values.
  EXPECT_TRUE(isolated.pixels == local.pixels) << "the pixels differ";
  EXPECT_EQ(isolated.pixelFormat, local.pixelFormat);
  EXPECT_EQ(isolated.alphaFormat, local.alphaFormat);
  EXPECT_EQ(isolated.transparent, local.transparent);
}

// The workers this process started.
std::vector<DWORD> Workers() {
  std::vector<DWORD> workers;
  // The snapshot lists the processes of the whole system; the loop keeps those with this process
  // as parent and the worker's file name, in any letter case.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return workers;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == GetCurrentProcessId() && _wcsicmp(entry.szExeFile, L"korvane-worker.exe") == 0)
      workers.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return workers;
}

const fs::path Sample = Corpus("png/misc/libpng-rgb-alpha-8-sRGB.png");

std::vector<std::string> Files() {
  return {"png/misc/libpng-rgb-alpha-8-sRGB.png", "png/pngsuite/basn3p04.png", "png/pngsuite/basn0g16.png",
          "gif/giflib-porsche.gif",               "gif/giflib-x-trans.gif",    "jpeg/pillow-flower.jpg",
          "jpeg/pillow-hopper_gray.jpg",          "other/bmp/bmpsuite-g01bw.bmp", "other/bmp/bmpsuite-g16bf565.bmp",
          "other/bmp/bmpsuite-g24.bmp"};
}

class IsolatedChain : public ::testing::TestWithParam<std::string> {};

TEST_P(IsolatedChain, GivesWhatTheChainGivesInProcess) {
  const fs::path path = Corpus(GetParam());
  for (const TInputKind kind : {TInputKind::File, TInputKind::Memory, TInputKind::Stream}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const TOutcome local = Load(Korvane::BackEnds(), kind, path);
    const TOutcome isolated = Load(isolation::IsolatedBackEnds(), kind, path);
    // ExpectSame accepts two failures as equal, so this makes sure there is a picture to compare.
    EXPECT_TRUE(local.loaded);
    ExpectSame(isolated, local);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, IsolatedChain, ::testing::ValuesIn(Files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The name is the stem alone, with no index added, so each file in the
                           // list needs a stem of its own: "jpeg/pillow-flower.jpg" becomes
                           // "pillow_flower", and googletest refuses duplicates.
                           std::string name = fs::path(info.param).stem().string();
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(IsolationWindows, TheWorkerLiesBesideTheModuleWithTheCore) {
  wchar_t self[MAX_PATH]{};
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_EQ(isolation::WorkerProgram(), fs::path(self).parent_path() / L"korvane-worker.exe");
  EXPECT_TRUE(isolation::ProgramRunnable(isolation::WorkerProgram()));
}

TEST(IsolationWindows, AWorkerEndedBetweenCallsIsReplaced) {
  ASSERT_TRUE(Load(isolation::IsolatedBackEnds(), TInputKind::File, Sample).loaded);
  const auto before = Workers();
  ASSERT_FALSE(before.empty());
  for (const DWORD id : before) {
    // PROCESS_TERMINATE allows the kill and SYNCHRONIZE the wait after it.
    const HANDLE worker = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    ASSERT_NE(worker, nullptr);
    TerminateProcess(worker, 9);
    // TerminateProcess only starts the ending. Waiting makes sure the worker is gone before the
    // next load looks for one.
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
  }
  EXPECT_TRUE(Load(isolation::IsolatedBackEnds(), TInputKind::Memory, Sample).loaded);
  EXPECT_TRUE(Load(isolation::IsolatedBackEnds(), TInputKind::File, Sample).loaded);
  const auto after = Workers();
  // Without this, an empty list would pass the loop below without checking anything.
  ASSERT_FALSE(after.empty());
  for (const DWORD id : after) EXPECT_EQ(std::count(before.begin(), before.end(), id), 0) << "a new worker";
}

// The LibRaw on this program's search path crashes on a block that starts
// with "KORVANE CRASH" and never returns on one that starts with "KORVANE
// HANG" (the caller's wait, 3 s here, then ends the worker): either way its
// step fails with the reason and the next load works.
TEST(IsolationWindows, AFailingWorkerIsReportedAndTheChainGoesOn) {
  const struct {
    std::string mark;
    DWORD reason;
  } cases[] = {{"KORVANE CRASH", KVN_ERROR_DECODER_CRASHED}, {"KORVANE HANG", KVN_ERROR_DECODE_TIMEOUT}};
  for (const auto& [mark, reason] : cases) {
    SCOPED_TRACE(mark);
    std::vector<std::uint8_t> bytes = testing_support::ReadFile(Sample);
    // The 13 characters of "KORVANE CRASH" go in front of the PNG's own bytes, so the block starts
    // with the mark.
    bytes.insert(bytes.begin(), mark.begin(), mark.end());
    vcl::TBitmap bitmap;
    Korvane::TLoadResult result{};
    // Calls the table's first entry directly rather than the whole chain, so no later back end can
    // load the block or replace the error code.
    const TBackEnd& libRaw = isolation::IsolatedBackEnds()[0];
    // Clears the code left by earlier calls, so that the reason checked below comes from this
    // load.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(libRaw.LoadMemory(bytes.data(), bytes.size(), bitmap, Korvane::DefaultLoadOptions(), result));
    EXPECT_EQ(GetLastError(), reason);
    EXPECT_TRUE(Load(isolation::IsolatedBackEnds(), TInputKind::Memory, Sample).loaded);
  }
}

TEST(IsolationWindows, EightThreadsAtOnce) {
  const TOutcome local = Load(Korvane::BackEnds(), TInputKind::Memory, Sample);
  std::vector<std::thread> threads;
  // Each thread writes only its own element. These are ints because the elements of a vector<bool>
  // share bytes, which threads could not write independently.
  std::vector<int> same(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The values 0, 1 and 2 are File, Memory and Stream, so a thread whose three loads all match
      // ends with a count of 3.
      for (int i = 0; i < 3; ++i)
        same[t] += Load(isolation::IsolatedBackEnds(), static_cast<TInputKind>(i), Sample).pixels == local.pixels;
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(same[t], 3) << "thread " << t;
}

// Whether this system holds a process to its job's memory limit: this
// program again, in a job limited to 128 MiB, tries to commit 512 MiB.
bool JobMemoryLimitHolds() {
  wchar_t self[MAX_PATH]{};
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_brief=1 --gtest_filter=JobMemory.CommitsHalfAGigabyte";
  // The child inherits this process's environment, so the variable must be set before
  // CreateProcessW. It is emptied right after, whether or not the child started, so that the test
  // it enables still skips itself in this process.
  _wputenv_s(L"KORVANE_TEST_COMMIT", L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // Started suspended so that the job's limit is in place before the child runs any code.
  // CreateProcessW may write to its command line, hence the writable string.
  const BOOL started = CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                      nullptr, &startup, &child);
  _wputenv_s(L"KORVANE_TEST_COMMIT", L"");
  if (!started) return false;
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  limits.ProcessMemoryLimit = 128u << 20;
  // Stays 0 if a job step fails. The child then never runs, and the answer is that the limit does
  // not hold.
  DWORD code = 0;
  if (job != nullptr && SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
      AssignProcessToJobObject(job, child.hProcess)) {
    ResumeThread(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &code);
  }
  if (job != nullptr) CloseHandle(job);
  // Ends a child that never got into the job and is still suspended. One that has finished is
  // unaffected, and its exit code was read above.
  TerminateProcess(child.hProcess, 1);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // A googletest program exits with a nonzero code when a test fails, here when VirtualAlloc
  // returned null.
  return code != 0;  // the commit failed
}

TEST(JobMemory, CommitsHalfAGigabyte) {
  if (std::getenv("KORVANE_TEST_COMMIT") == nullptr || *std::getenv("KORVANE_TEST_COMMIT") == '\0')
    GTEST_SKIP() << "run by JobMemoryLimitHolds in a limited job";
  // Asks for 536870912 bytes, four times the job's 134217728. Committing is enough to meet the
  // limit; the pages need not be touched.
  void* block = VirtualAlloc(nullptr, 512u << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  VirtualFree(block, 0, MEM_RELEASE);
}

TEST(IsolationWindows, AFileOverTheMemoryLimitFailsWithItsReason) {
  // FreeImage allocates and clears a 131168 x 4096 picture for this 5 KB
  // file: past the worker's memory limit (its job's, 256 MiB here).
  if (!JobMemoryLimitHolds()) GTEST_SKIP() << "this system does not hold a process to its job's memory limit";
  const auto bytes = testing_support::ReadFile(Corpus("malformed/bmp/gdkpixbuf-bug776694.bmp"));
  vcl::TBitmap bitmap;
  Korvane::TLoadResult result{};
  // The second entry of the table, called alone so that no other back end can load the file
  // instead.
  const TBackEnd& freeImage = isolation::IsolatedBackEnds()[1];
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(freeImage.LoadMemory(bytes.data(), bytes.size(), bitmap, Korvane::DefaultLoadOptions(), result));
  // Only the timeout is ruled out; the test does not pin down which other code is reported.
  EXPECT_NE(GetLastError(), static_cast<DWORD>(KVN_ERROR_DECODE_TIMEOUT)) << "the memory limit ends it first";
  EXPECT_TRUE(Load(isolation::IsolatedBackEnds(), TInputKind::File, Sample).loaded);
}

// A conversion in korvane-worker.exe writes the file the same conversion
// writes in this process; one whose decoder crashes fails with its reason
// and leaves the destination as it was.
TEST(IsolationWindows, ConversionsRunInTheWorker) {
  // Comparing the two files says something only if ConvertImage really goes through a worker.
  ASSERT_TRUE(Korvane::WorkersInUse());
  // The process ID keeps runs at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("korvane-convert-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  const std::u16string source = testing_support::U16(Sample);
  const std::u16string isolated = testing_support::U16(folder / "isolated.bmp");
  const std::u16string here = testing_support::U16(folder / "here.bmp");
  Korvane::TConversion conversion;
  conversion.SourceFileName = source;
  conversion.DestFileName = isolated;
  conversion.Format = 0;  // BMP
  conversion.Width = conversion.Height = 64;
  conversion.Background = 0xFFFFFF;
  Korvane::TConversionResult fromWorker, local;
  ASSERT_TRUE(Korvane::ConvertImage(conversion, fromWorker));
  {
    const vcl::TFileHandle file = vcl::OpenFileToRead(source);
    // The output goes to the sink's file, though the conversion still names isolated.bmp as its
    // destination.
    ASSERT_TRUE(Korvane::ConvertOpenFile(conversion, {source, file.get()}, FreeImageLoader::FIFileSink(here), local));
  }
  EXPECT_EQ(testing_support::ReadFile(folder / "isolated.bmp"), testing_support::ReadFile(folder / "here.bmp"));
  EXPECT_EQ(fromWorker.LoaderUsed, local.LoaderUsed);
  EXPECT_EQ(fromWorker.OutputWidth, local.OutputWidth);
  EXPECT_EQ(fromWorker.OutputHeight, local.OutputHeight);

  // The LibRaw on this program's search path crashes on a file so marked.
  const std::string marked = "KORVANE CRASH";
  std::vector<std::uint8_t> bytes = testing_support::ReadFile(Sample);
  bytes.insert(bytes.begin(), marked.begin(), marked.end());
  const fs::path crashing = folder / "marked.dng";
  testing_support::WriteFile(crashing, bytes.data(), bytes.size());
  const std::u16string crashingName = testing_support::U16(crashing);
  conversion.SourceFileName = crashingName;
  // The destination is still the file from the first conversion; its bytes are kept to show that
  // the failed one leaves them alone.
  const auto before = testing_support::ReadFile(folder / "isolated.bmp");
  EXPECT_FALSE(Korvane::ConvertImage(conversion, fromWorker));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(KVN_ERROR_DECODER_CRASHED));
  EXPECT_EQ(testing_support::ReadFile(folder / "isolated.bmp"), before);
  conversion.SourceFileName = source;
  EXPECT_TRUE(Korvane::ConvertImage(conversion, fromWorker));
  // With an error_code, remove_all reports a failed cleanup there instead of throwing, so it
  // cannot fail the test.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
