// The writer every image file goes through: a failed write leaves the old
// file, a successful one keeps the destination's mode, owner and links, and
// names that are no files are told apart.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "files/FileReplace.h"
#include "files/FileReplaceInternal.h"

using testing_support::FileSizeLimit;
using testing_support::Listing;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::U16;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

std::vector<std::byte> Content(std::size_t size, unsigned char seed = 1) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + seed) & 0xFF);
  return bytes;
}

std::vector<unsigned char> Bytes(const std::vector<std::byte>& content) {
  return {reinterpret_cast<const unsigned char*>(content.data()),
          reinterpret_cast<const unsigned char*>(content.data()) + content.size()};
}

std::error_code Write(const fs::path& file, const std::vector<std::byte>& content) {
  return files::WriteWholeFile(U16(file), content);
}

struct stat Stat(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info;
}

mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Runs the body in a child process without privileges (as the user nobody
// when the test runs as the superuser, whom no permission stops); the body's
// result, or -1 when the child could not drop them.
int WithoutPrivileges(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(FileReplace, NewAndReplacedFilesKeepTheirMode) {
  ScratchDir dir;
  const auto content = Content(5000);
  // A new file: the usual mode of new files.
  ASSERT_FALSE(Write(dir / "new.png", content));
  EXPECT_EQ(ReadFile(dir / "new.png"), Bytes(content));
  EXPECT_EQ(Stat(dir / "new.png").st_mode & 07777, 0666 & ~Umask());

  for (const mode_t mode : {0600, 0754, 0640}) {
    SCOPED_TRACE(mode);
    const auto file = dir / "kept.png";
    WriteFile(file, "old", 3);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_FALSE(Write(file, content));
    EXPECT_EQ(ReadFile(file), Bytes(content));
    EXPECT_EQ(Stat(file).st_mode & 07777, mode);
  }
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"kept.png", "new.png"}));
}

TEST(FileReplace, LinksSurvive) {
  ScratchDir dir;
  const auto content = Content(3000);
  fs::create_directories(dir / "pictures");
  WriteFile(dir / "pictures" / "target.png", "old", 3);
  fs::create_symlink("pictures/target.png", dir / "link.png");
  WriteFile(dir / "first.png", "old", 3);
  fs::create_hard_link(dir / "first.png", dir / "second.png");
  // A link to a file that is not there yet: the file is created.
  fs::create_symlink("pictures/later.png", dir / "dangling.png");

  ASSERT_FALSE(Write(dir / "link.png", content));
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_EQ(ReadFile(dir / "pictures" / "target.png"), Bytes(content));

  const auto inode = Stat(dir / "first.png").st_ino;
  ASSERT_FALSE(Write(dir / "first.png", content));
  EXPECT_EQ(Stat(dir / "first.png").st_ino, inode);
  EXPECT_EQ(Stat(dir / "second.png").st_nlink, 2u);
  EXPECT_EQ(ReadFile(dir / "second.png"), Bytes(content));
  // Shorter content rewritten in place leaves no tail of the old.
  const auto shorter = Content(10, 9);
  ASSERT_FALSE(Write(dir / "second.png", shorter));
  EXPECT_EQ(ReadFile(dir / "first.png"), Bytes(shorter));

  ASSERT_FALSE(Write(dir / "dangling.png", content));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
  EXPECT_EQ(ReadFile(dir / "pictures" / "later.png"), Bytes(content));
  EXPECT_EQ(Listing(dir / "pictures"), (std::vector<std::string>{"later.png", "target.png"}));
}

TEST(FileReplace, OwnerKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  ScratchDir dir;
  const auto file = dir / "theirs.png";
  WriteFile(file, "old", 3);
  ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_FALSE(Write(file, Content(100)));
  const auto info = Stat(file);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(FileReplace, WritesAsPermissionsAllow) {
  // A writable file in a folder that may not be added to is rewritten in
  // place, as before; a file that may not be written is not replaced,
  // although its folder would allow it.
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto locked = dir / "locked", open = dir / "open";
  fs::create_directories(locked);
  fs::create_directories(open);
  WriteFile(locked / "writable.png", "old", 3);
  WriteFile(open / "readonly.png", "old", 3);
  ASSERT_EQ(::chmod((locked / "writable.png").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((open / "readonly.png").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const auto content = Content(2000);

  const int outcome = WithoutPrivileges([&] {
    const auto inPlace = Write(locked / "writable.png", content);
    const auto refused = Write(open / "readonly.png", content);
    return (inPlace ? 1 : 0) | (refused == std::errc::permission_denied ? 0 : 2);
  });
  ::chmod(locked.c_str(), 0755);
  ASSERT_EQ(outcome, 0);
  EXPECT_EQ(ReadFile(locked / "writable.png"), Bytes(content));
  EXPECT_EQ(ReadFile(open / "readonly.png"), (std::vector<unsigned char>{'o', 'l', 'd'}));
  EXPECT_EQ(Listing(locked), (std::vector<std::string>{"writable.png"}));
  EXPECT_EQ(Listing(open), (std::vector<std::string>{"readonly.png"}));
}

TEST(FileReplace, FullDiskLeavesTheOldFile) {
  ScratchDir dir;
  WriteFile(dir / "kept.png", "previous", 8);
  WriteFile(dir / "linked.png", "previous", 8);
  fs::create_hard_link(dir / "linked.png", dir / "other-name.png");
  const auto big = Content(64 * 1024);
  {
    const FileSizeLimit full(4096);
    // Replaced through a temporary file; rewritten in place; created.
    for (const char* name : {"kept.png", "linked.png", "new.png"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Write(dir / name, big), std::errc::file_too_large);
    }
  }
  EXPECT_EQ(ReadFile(dir / "kept.png").size(), 8u);
  EXPECT_EQ(ReadFile(dir / "linked.png").size(), 8u);
  EXPECT_EQ(ReadFile(dir / "other-name.png").size(), 8u);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"kept.png", "linked.png", "other-name.png"}));
}

TEST(FileReplace, OnlyRegularFilesAreWritten) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
  fs::create_directories(dir / "folder.png");
  fs::create_symlink("pipe.png", dir / "to-pipe.png");
  // None of these may wait for a reader, nor be replaced by a file.
  for (const char* name : {"pipe.png", "folder.png", "to-pipe.png"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Write(dir / name, Content(10)));
  }
  EXPECT_TRUE(Write("/dev/null", Content(10)));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.png"));
  EXPECT_TRUE(fs::is_symlink(dir / "to-pipe.png"));
  EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
  EXPECT_TRUE(files::WriteWholeFile(u"", Content(10)));
  EXPECT_TRUE(files::WriteWholeFile(std::u16string(u"a\0b", 3), Content(10)));
}

TEST(FileReplace, SpecialFilesAreTold) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  fs::create_symlink("pipe", dir / "to-pipe");
  WriteFile(dir / "plain.png", "x", 1);
  fs::create_symlink("plain.png", dir / "to-plain.png");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto socketPath = (dir / "socket").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);

  const struct {
    fs::path path;
    bool special;
  } cases[] = {
      {dir / "pipe", true},       {dir / "to-pipe", true},       {dir.path(), true},
      {"/dev/null", true},        {dir / "socket", true},        {dir / "plain.png", false},
      {dir / "to-plain.png", false}, {dir / "missing.png", false},  // the decoders tell
  };
  for (const auto& c : cases) EXPECT_EQ(files::IsSpecialFile(U16(c.path)), c.special) << c.path;
  EXPECT_FALSE(files::IsSpecialFile(u""));
}

TEST(FileReplace, TemporaryNamesAreRecognisedAndLeftoversRemoved) {
  ScratchDir dir;
  // Ours, whatever the destination's name, within the longest name allowed.
  for (const std::string& name : {std::string("a.png"), std::string(250, 'n') + ".png",
                                 std::string(120, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(120, 'y')}) {
    const auto temporary = files::detail::TemporaryPath(dir / name, 0xC0FFEE12).filename().string();
    EXPECT_TRUE(files::IsTemporaryName(temporary)) << temporary;
    EXPECT_LE(temporary.size(), 255u);
  }
  for (const char* other : {"a.png", ".a.png.tmp", ".a.png.korvane-1234567.tmp", ".a.png.korvane-1234567g.tmp",
                            ".korvane-12345678.tmp", "a.png.korvane-12345678.tmp"})
    EXPECT_FALSE(files::IsTemporaryName(other)) << other;

  // A killed writer's file goes with the next write into the folder; a
  // recent one may belong to a writer still at work, and names not ours stay.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {".a.png.korvane-0badf00d.tmp", ".b.png.korvane-12345678.tmp", ".c.png.tmp", "notes.txt"}) {
    WriteFile(dir / name, "x", 1);
    fs::last_write_time(dir / name, old);
  }
  WriteFile(dir / ".d.png.korvane-abcdef01.tmp", "x", 1);  // recent
  ASSERT_FALSE(Write(dir / "new.png", Content(10)));
  EXPECT_EQ(Listing(dir.path()),
            (std::vector<std::string>{".c.png.tmp", ".d.png.korvane-abcdef01.tmp", "new.png", "notes.txt"}));
  // A destination whose name is as long as a name may be.
  const auto longest = std::string(251, 'z') + ".png";
  ASSERT_FALSE(Write(dir / longest, Content(10)));
  EXPECT_EQ(ReadFile(dir / longest).size(), 10u);
}
