#pragma once
#include <QString>
#include <QStringList>

namespace brv::core {

// Where the program keeps its own files.
//
// BRIEVON_BASE set and not blank: everything under that folder (config/, logs/, the caches
// in the folder itself). Otherwise, on Linux, the XDG base directories: the configuration in
// $XDG_CONFIG_HOME/brievon (default ~/.config/brievon), the log in $XDG_STATE_HOME/brievon
// (default ~/.local/state/brievon), the caches in $XDG_CACHE_HOME/brievon (default
// ~/.cache/brievon); a variable that is empty or not an absolute path is ignored. On macOS
// and Windows, the support folder home/Library/Application Support/Brievon laid out as
// under BRIEVON_BASE.
struct AppFolders {
    QString base;     // the one folder everything lives under; empty with the XDG folders
    QString config;   // user_config.json, window_state.json, clients_map.json, the Gmail files, QtProject.conf
    QString logs;     // brievon.log and its generations
    QString cache;    // what can be rebuilt (the LibreOffice profile)
};

// The folders as the environment names them now; creates nothing.
AppFolders app_folders();

// An XDG base directory: the variable's value when it is an absolute path, otherwise the
// default below the home folder (the XDG rule for unset, empty and relative values).
QString xdg_base_dir(const char* variable, const QString& homeRelativeDefault);

// Whether the XDG folders apply (Linux, BRIEVON_BASE unset or blank).
bool uses_xdg_folders();

// The folder of earlier versions on Linux: home/Library/Application Support/Brievon.
QString legacy_support_dir();

// What a move of the legacy folder did, for the log.
struct FolderMove {
    bool attempted = false;   // the legacy folder was there and the new one was not
    bool ok = true;           // false: the legacy folder stays in use for this run
    QStringList notes;        // one line per moved item or failure
};

// On Linux with the XDG folders: moves the legacy folder's configuration, logs and
// LibreOffice profile once to the XDG folders, when the legacy folder exists and the new
// configuration folder does not; the legacy folder then holds a README.txt naming the new
// places (files it does not know stay where they are). Nothing is lost: a folder is renamed
// whole, or copied and then removed; a failed copy is undone and the legacy folder is kept
// in use (BRIEVON_BASE names it for this run). Elsewhere, or when nothing is to move, does
// nothing (so a second call after a move, or after a failed one, does nothing).
FolderMove move_legacy_support_folder();

// Everything start-up needs before the configuration is read: the legacy move (Linux), the
// folders created, BRIEVON_CONFIG (and BRIEVON_BASE, on macOS and Windows or when set)
// published for the Gmail functions, and Qt's own settings (the file chooser's
// QtProject.conf) kept in the configuration folder instead of ~/.config. Throws
// core::UserError when the configuration folder cannot be created.
AppFolders prepare_app_folders();

}  // namespace brv::core
