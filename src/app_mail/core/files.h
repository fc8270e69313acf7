#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

namespace brv::core {

// Writes bytes to path through a temporary file in the same folder and a rename,
// so the file is either the old one or the new one, never half written.
// Creates the folder first. Returns false on any failure (the old file stays).
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

// File name to try for attempt n (0: the plain name, 1: the first suffixed one, ...).
using NameForAttempt = std::function<QString(int attempt)>;

// "stem.ext", "stem_2.ext", "stem_3.ext", ...; a stem too long for the file system (a name
// holds at most 255 bytes) is cut at a character boundary so that the name can be created.
NameForAttempt numberedName(const QString& stem, const QString& ext, int firstSuffix = 2);

// stem, cut at a character boundary so that stem + tail takes at most 255 bytes in UTF-8.
QString fitFileNameStem(const QString& stem, const QString& tail);

// Publishes content under the first free name in folder, without ever replacing
// an existing file: the content goes to a temporary file in the folder, which is
// then hard-linked to the candidate name (fails if taken) and unlinked.
// Returns the final path, or an empty text on failure (nothing is left behind).
QString publishUniqueBytes(const QString& folder, const NameForAttempt& name, const QByteArray& bytes);
// Same, with the content of an existing file (copied; the source stays).
QString publishUniqueFile(const QString& folder, const NameForAttempt& name, const QString& sourcePath);

// Creates an empty file exclusively at the first free name; returns its path or "".
QString createUniqueEmptyFile(const QString& folder, const NameForAttempt& name);

// A private temporary folder under the system temporary folder, named prefix + random.
QString makePrivateTempDir(const QString& prefix);

}  // namespace brv::core
