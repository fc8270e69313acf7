#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

namespace brv::core {

// How every output reaches its final name: the content goes to a temporary file beside it,
// is flushed and synced to the disk, and only then takes the final name, by a link that
// fails when the name is taken (publishUnique*, publishNewBytes) or, where replacing is
// the point (the program's own settings files, a destination the user confirmed in a
// save dialog), by a rename. A final path is never opened for writing, so a link found
// there is never written through: a rename replaces the link itself, a link refuses.

// Writes bytes to path through a temporary file in the same folder and a rename,
// so the file is either the old one or the new one, never half written.
// Creates the folder first. Returns false on any failure (the old file stays).
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

enum class PublishResult { Published, Exists, Failed };
// Publishes bytes under exactly path, never replacing anything there (a file, a folder,
// a link, even a dangling one): Exists when the name is taken.
PublishResult publishNewBytes(const QString& path, const QByteArray& bytes);

// What a path names right now (the link itself for a link), to tell later whether another
// writer changed it: absent, or device, inode, size and change time.
struct FileIdentity {
    bool exists = false;
    quint64 device = 0, inode = 0;
    qint64 size = 0, changeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity fileIdentity(const QString& path);

// Reads a regular file that is not a link (a link is never followed), at most maxBytes.
bool readRegularFile(const QString& path, QByteArray* out, qint64 maxBytes = qint64(1) << 30);

// True when path itself is a symbolic link (or a Windows shortcut/junction), dangling or not.
bool isLink(const QString& path);

// File name to try for attempt n (0: the plain name, 1: the first suffixed one, ...).
using NameForAttempt = std::function<QString(int attempt)>;

// "stem.ext", "stem_2.ext", "stem_3.ext", ...; a stem too long for the file system (a name
// holds at most 255 bytes) is cut at a character boundary so that the name can be created.
NameForAttempt numberedName(const QString& stem, const QString& ext, int firstSuffix = 2);

// stem, cut at a character boundary so that stem + tail takes at most 255 bytes in UTF-8.
QString fitFileNameStem(const QString& stem, const QString& tail);

// Publishes content under the first free name in folder, without ever replacing
// an existing file: the content goes to a temporary file in the folder, which is
// then hard-linked to the candidate name (fails if taken) and unlinked. On a file system
// without hard links (exFAT, FAT, some shares) the temporary file is renamed into a name
// that is checked free (a rename that refuses to replace where the system has one): the
// name only ever shows the whole content. Callers that write into a shared folder hold
// its lock (a case folder's, an OCR folder's), so no other writer of ours races for it.
// A name taken by another entry whose name differs only in letter case counts as taken
// too (a share or a USB disk would see one name).
// Returns the final path; throws core::UserError ("Écriture impossible dans <folder>", the
// failing step in its details) on failure, leaving nothing behind.
QString publishUniqueBytes(const QString& folder, const NameForAttempt& name, const QByteArray& bytes);
// Same, with the content of an existing file (copied; the source stays).
QString publishUniqueFile(const QString& folder, const NameForAttempt& name, const QString& sourcePath);

// The names the program's own temporary files take beside an output while it is written
// (".brvtmp_..."): never a document. A run killed mid-write leaves one behind.
bool isPublishTempName(const QString& fileName);
// Removes such leftovers (regular files only) from folder; the caller holds the lock of
// every writer of that folder. Returns the number removed.
int removePublishLeftovers(const QString& folder);

// Whether folder holds an entry named like name ignoring letter case (name itself included).
bool nameTakenIgnoringCase(const QString& folder, const QString& name);

// A name every common file system and share accepts (FAT, exFAT, NTFS, SMB), whatever the
// platform: each of < > : " / \ | ? * and every control character becomes "_", trailing
// dots and spaces go, and a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with
// any extension) gets "_" after its stem ("NUL.txt" → "NUL_.txt"). Empty when nothing is left.
QString portableFileName(const QString& name);
// Whether name, ignoring letter case and any extension, is a Windows device name.
bool isWindowsDeviceName(const QString& name);

// Gives the finished folder `from` the first free name in parent (same file system), by a
// rename that never replaces anything there (a file, a folder, even an empty one, or a
// link): its content appears whole under the new name or not at all; the folder gets the
// permissions of any new folder (it may have been a private work folder). Returns the final
// path; throws core::UserError ("Écriture impossible dans <parent>") on failure, leaving
// `from` where it was.
QString publishUniqueFolder(const QString& from, const QString& parent, const NameForAttempt& name);

// An exclusive lock held through a lock file, across processes, released when the holder
// ends however it ends (the system drops the lock of a killed process). The file is
// removed on release.
class LockFile {
public:
    enum class Result { Taken, Busy, Failed };
    // Takes the lock at path (a link there is refused); result says whether another
    // holder has it or the file cannot be made.
    static std::unique_ptr<LockFile> tryTake(const QString& path, Result* result);
    // The same, waiting up to timeoutMs (checking every few milliseconds) while another
    // holder has it; stops early when cancel turns true.
    static std::unique_ptr<LockFile> take(const QString& path, int timeoutMs, Result* result,
                                          const std::atomic_bool* cancel = nullptr);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    LockFile() = default;
    QString path_;
    int fd_ = -1;
    void* native_ = nullptr;  // Windows: the QLockFile
};

// Runs fn while holding the lock file at path, waiting up to timeoutMs for another holder
// (of this process or another). After the time-out, or where no lock file can be made,
// fn runs all the same and that is logged. Not reentrant for one path.
void withLockFile(const QString& path, int timeoutMs, const std::function<void()>& fn);

// A private temporary folder under the system temporary folder, named prefix + random.
// Throws core::UserError when it cannot be made.
QString makePrivateTempDir(const QString& prefix);

// The prefixes of the program's own temporary work folders (not those of opened
// attachments, which are kept 7 days for the applications that show them).
const QStringList& programTempPrefixes();
// Removes this user's work folders of the program (programTempPrefixes) in the temporary
// folder that were last changed more than maxAgeSecs ago: what a killed run left behind.
// Called once at start. Returns the number removed.
int removeStaleTempFolders(qint64 maxAgeSecs = 24 * 3600);

}  // namespace brv::core
