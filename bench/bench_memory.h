#pragma once
// Resident memory of the benchmark's own process (Linux /proc/self).
#include <QByteArray>
#include <QFile>
#include <cstring>

namespace brv::bench {

// A "Vm…:" line of /proc/self/status (VmRSS: now, VmHWM: peak since the last reset), in
// MiB; -1 where it cannot be read.
inline double statusMb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Starts VmHWM again from the current resident size.
inline void resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

}  // namespace brv::bench
