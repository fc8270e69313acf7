#pragma once
#include <QString>
#include <map>

namespace brv::filing {

// One remembered sender. legacy: the older plain-text form, which names a case only.
struct ClientsMapEntry {
    QString client;
    QString dossier;
    bool legacy = false;
};

// Sender address (lower case) → entry.
using ClientsMap = std::map<QString, ClientsMapEntry>;

// clients_map.json in the configuration folder (core::config_dir()).
QString _clients_map_path();
// The sender memory; empty on any failure, without a message.
ClientsMap load_clients_map();
// Rewrites the whole file atomically (two-space indentation, UTF-8 as is). Failures ignored.
void save_clients_map(const ClientsMap& map);
// Adds or replaces one sender's entry (current form) and saves; other entries stay
// exactly as read, older text entries included.
void remember_sender(const QString& email, const QString& client, const QString& dossier);

}  // namespace brv::filing
