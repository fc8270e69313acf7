#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace brv::test {

// One run of a program, with the files it had mapped when it ended (read from
// /proc/<pid>/maps at its exit, under ptrace): the libraries it loaded, at start or later.
struct MappedRun {
    int exitCode = -1;   // -1: it did not end normally (or could not be started)
    QByteArray out, err;
    QStringList files;   // the mapped files' paths, each once
    // Whether a mapped file's name starts with one of these (e.g. "libvips").
    QStringList mappedLibraries(const QStringList& prefixes) const;
};
// Runs program with args in workDir (the current folder when empty), with this process's
// environment; stdin is /dev/null.
MappedRun runAndMap(const QString& program, const QStringList& args, const QString& workDir = {});

}  // namespace brv::test
