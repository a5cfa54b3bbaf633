// Writing whole files so that nothing is lost, and telling which names are
// no files to read. Every writer of image files hands its finished content
// here: a write that fails leaves the destination as it was, and a write that
// succeeds keeps what made the destination what it was (its mode and owner,
// the symbolic link it is reached through, its other hard links).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace files {

// Puts `content` into the named file, creating it (mode 0666 less the umask)
// or replacing it. An empty error code when the whole content is stored.
//
// The content goes into a temporary file in the destination's folder, which
// is flushed to the disk and then renamed over the destination; on any
// failure it is removed and the destination is untouched. A symbolic link is
// followed and its target written, the link stays. A file with other hard
// links, or one whose owner a new file could not get, or one in a folder we
// may not create files in, is rewritten in place once its space is reserved,
// so that a full disk cannot leave it half-written. A destination that is no
// regular file (a folder, a FIFO, a device) or that we may not write fails.
// Temporary files that an earlier, killed writer left in the folder are
// removed.
std::error_code WriteWholeFile(std::u16string_view fileName, std::span<const std::byte> content);

// True when the name exists and is something other than a regular file (or
// a link to one): a folder, a FIFO, a device, a socket. Such a thing is no
// image file, and opening a FIFO waits for a writer that may never come.
bool IsSpecialFile(std::u16string_view fileName);

// Whether a name in a folder is one of the temporary files WriteWholeFile
// makes: ".NAME.korvane-XXXXXXXX.tmp", eight hexadecimal digits.
bool IsTemporaryName(std::string_view name);

}  // namespace files
