#pragma once
// File systems the firms' folders really live on, for tests: a small tmpfs (a full disk,
// a disk turned read-only mid-run) and exFAT through FUSE on a loop device (a USB disk: no
// hard links, names compared without letter case, Windows' forbidden characters refused).
// Needs root; every constructor says why it cannot (the test then skips with that text).
//
// A mount is undone when its object goes (a failed assertion returns through it), when the
// test program ends (atexit) or dies of a fatal signal (a lazy unmount from the handler),
// and a mount left by a program killed outright (a time-out's SIGKILL) is undone by the
// next test program that makes one: mount points are named after the process that made
// them, and those of dead processes are swept.
#include <QString>
#include <memory>

namespace brv::test {

class TestMount {
public:
    // A tmpfs of the given size at a new folder under parent.
    static std::unique_ptr<TestMount> tmpfs(const QString& parent, qint64 bytes, QString* why);
    // A fresh exFAT file system of the given size (an image file under parent, on a loop
    // device, mounted with exfat-fuse) at a new folder under parent.
    static std::unique_ptr<TestMount> exfat(const QString& parent, qint64 bytes, QString* why);
    ~TestMount();
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    QString path() const { return path_; }
    // mount -o remount,ro (tmpfs).
    bool remountReadOnly(QString* why = nullptr);
    // Whether path is a mount point right now (/proc/self/mountinfo).
    static bool isMounted(const QString& path);
    // Undoes the mount now (the destructor does it too).
    void unmount();

private:
    TestMount() = default;
    QString path_;
    bool mounted_ = false;
};

}  // namespace brv::test
