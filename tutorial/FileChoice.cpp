/*
 * Collects the file patterns the open dialog offers and puts a failed load into words. The
 * patterns are gathered from three sources that may name the same extension, so they all pass
 * through one helper that drops repeats. The reason for a failure is worked out afterwards, from
 * the file name and the set of back ends that were allowed: the file itself is examined first,
 * then which of those back ends could be bound. The back ends are named as the window's check
 * boxes name them, so a message can be matched to a box.
 */
#include "FileChoice.h"

#include "freeimage/FreeImageLoader.h"
#include "libraw/LibRawFunctions.h"
#include "libraw/LibRawLoader.h"
#include "library/KorvaneFormats.h"
#include "wic/WICContainers.h"

#include <QFile>
#include <QFileInfo>

#include <string_view>

namespace Unit2 {

namespace {

// Takes an extension with or without its leading dot: ".png" and "png" both become "*.png", and
// the second one is dropped. An empty extension adds nothing.
void AddPattern(QStringList& patterns, QString extension) {
  if (extension.startsWith(u'.')) extension.remove(0, 1);
  const QString pattern = QStringLiteral("*.") + extension;
  if (!extension.isEmpty() && !patterns.contains(pattern)) patterns.push_back(pattern);
}

// Whether the back end's library could be bound; the imaging component is
// part of the platform and always there.
bool Available(Korvane::TLoaderKind kind) {
  switch (kind) {
    case Korvane::lkLibRAW:
      return LibRawLoader::LibRawLoaded();
    case Korvane::lkFreeImage:
      return FreeImageLoader::FreeImageLoaded();
    case Korvane::lkWIC:
      return true;
  }
  return false;
}

// The order here is the order in which a failure message lists the back ends.
constexpr Korvane::TLoaderKind BackEnds[] = {Korvane::lkLibRAW, Korvane::lkFreeImage, Korvane::lkWIC};

// Three names become "LibRAW, FIL and WIC", two become "FIL and WIC"; a single name is returned as
// it is, and an empty list gives an empty string.
QString JoinNames(const QStringList& names) {
  if (names.size() < 2) return names.join(QString());
  return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.back();
}

}  // namespace

QString BackEndName(Korvane::TLoaderKind kind) {
  switch (kind) {
    case Korvane::lkLibRAW:
      return QStringLiteral("LibRAW");
    case Korvane::lkFreeImage:
      return QStringLiteral("FIL");
    case Korvane::lkWIC:
      return QStringLiteral("WIC");
  }
  return {};
}

QStringList ImageFilePatterns() {
  QStringList patterns;
// Expands to one loop per row of the format table. A row's extensions are a single string
// separated by spaces; a row without extensions adds no pattern.
#define KORVANE_FORMAT_EXTENSIONS(name, code, description, key, extensions, shortName, mime) \
  for (const QString& extension : QStringLiteral(extensions).split(u' ', Qt::SkipEmptyParts)) \
    AddPattern(patterns, extension);
  KVN_FORMAT_TABLE(KORVANE_FORMAT_EXTENSIONS)
#undef KORVANE_FORMAT_EXTENSIONS
  for (const std::u16string_view extension : LibRawFunctions::RAWExtensions())
    AddPattern(patterns, QString::fromStdU16String(std::u16string(extension)));
  for (const std::u16string_view extension : WICImageLoader::WICOnlyExtensions())
    AddPattern(patterns, QString::fromStdU16String(std::u16string(extension)));
  return patterns;
}

QStringList ImageFileFilters() {
  return {QStringLiteral("Images (%1)").arg(ImageFilePatterns().join(u' ')), QStringLiteral("All files (*)")};
}

// The order of the checks matters: a later sentence is only right once the earlier causes are
// ruled out. A folder exists too, for instance, so it has to be told apart before the attempt to
// open it.
QString LoadFailureReason(const QString& fileName, Korvane::TLoaderKinds loaders) {
  if (fileName.isEmpty()) return QStringLiteral("No file name was given.");
  const QFileInfo file(fileName);
  if (!file.exists()) return QStringLiteral("There is no file named \"%1\".").arg(fileName);
  if (file.isDir()) return QStringLiteral("\"%1\" is a folder, not a file.").arg(fileName);
  if (!file.isFile()) return QStringLiteral("\"%1\" is not a regular file.").arg(fileName);
  // Really opens the file, so that the system's own error text can be quoted. The handle lives
  // only as long as this statement.
  if (QFile data(fileName); !data.open(QIODevice::ReadOnly))
    return QStringLiteral("\"%1\" cannot be read: %2.").arg(fileName, data.errorString());
  if (file.size() == 0) return QStringLiteral("\"%1\" is empty.").arg(fileName);

  // Splits the allowed back ends by whether they can be used. With all three allowed and LibRaw
  // not bound, the message speaks of "any of FIL and WIC"; missing ones are named only when none
  // is left.
  QStringList enabled, missing;
  for (const Korvane::TLoaderKind kind : BackEnds) {
    if (!loaders.Contains(kind)) continue;
    (Available(kind) ? enabled : missing).push_back(BackEndName(kind));
  }
  if (enabled.isEmpty() && missing.isEmpty()) return QStringLiteral("No back end is enabled.");
  if (enabled.isEmpty())
    return QStringLiteral("No back end is enabled: %1 %2 not available.")
        .arg(JoinNames(missing), missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
  QString reason = QStringLiteral("It is not a picture that %1 reads.")
                       .arg(enabled.size() == 1 ? enabled.front() : QStringLiteral("any of ") + JoinNames(enabled));
  // LibRaw is only tried on camera RAW names: say so when it was the one
  // hope.
  if (enabled == QStringList{BackEndName(Korvane::lkLibRAW)} &&
      !LibRawLoader::IsRAWFile(fileName.toStdU16String()))
    reason += QStringLiteral(" LibRAW takes camera RAW files only, known by their extension.");
  return reason;
}

}  // namespace Unit2
