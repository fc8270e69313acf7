#pragma once
#include <QSet>
#include <QString>
#include <QStringList>

namespace brv::maillist {

// The read marks: ids in the order they were added, loaded from mail_read_ids on the
// first use of the run and kept in memory afterwards.
struct ReadIds {
    QStringList order;
    QSet<QString> set;
    bool contains(const QString& id) const { return set.contains(id); }
    void add(const QString& id)
    {
        if (set.contains(id))
            return;
        set.insert(id);
        order << id;
    }
};

inline constexpr int READ_IDS_CAP = 5000;

ReadIds& _load_read_ids();
// Writes at most the 5000 most recently added marks; failures are silent.
void _save_read_ids();
// Forgets the marks of this run (tests, to simulate a new run).
void _reset_read_ids_cache();

}  // namespace brv::maillist
