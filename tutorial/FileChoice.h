// What the window says about the files it is given: the patterns its open
// dialog offers, and why a file did not load.
#pragma once

#include "core/Korvane.h"

#include <QString>
#include <QStringList>

namespace Unit2 {

// "*.ext" for every extension some back end takes, each once: those of the
// format table, the camera RAW extensions LibRaw knows, and those of the
// pictures only the imaging component reads.
// The names the window's check boxes give the back ends.
QString BackEndName(Korvane::TLoaderKind kind);

QStringList ImageFilePatterns();

// The open dialog's filters: "Images (*.bmp *.dib ...)" and "All files (*)".
QStringList ImageFileFilters();

// Why a load of the file with these back ends failed, as one sentence: no
// such file, no regular file, unreadable, empty, no back end enabled (or none
// of the enabled ones available), or not a picture the enabled back ends
// read.
QString LoadFailureReason(const QString& fileName, Korvane::TLoaderKinds loaders);

}  // namespace Unit2
