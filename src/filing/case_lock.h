#pragma once
#include <QString>
#include <memory>

#include "core/files.h"

class QWidget;

namespace brv::filing {

// A folder's lock taken for a run that writes into it (a filing into a case folder from
// step 3 to the end of step 4, an OCR run into an OCR folder): a kernel lock on a lock
// file in the folder, released when the holder ends however it ends.
struct HeldLock {
    std::shared_ptr<core::LockFile> lock;   // null when no lock file can be made there
    bool cancelled = false;                 // the user stopped waiting ("Annuler")
};

// The lock file of a filing in a case folder.
QString case_lock_path(const QString& dossier);

// Takes the lock at lockPath: at once when it is free; else waits for the other run,
// behind a busy dialog (title, waitText) with "Annuler" in the window or, without a
// window (the command line), after waitText is said through the dialogs (the error
// stream). A lock that cannot be made (a read-only folder) does not stop the run: it goes
// on without one and says what fails. A lock this process already holds is shared (the
// steps of its runs follow one another on the UI thread). UI thread.
HeldLock wait_for_lock(const QString& lockPath, QWidget* owner, const QString& title, const QString& waitText);

// The same for the case folder of a filing ("Étape 3").
HeldLock lock_case_folder(const QString& dossier, QWidget* owner);

// Tries the case folder's lock without waiting: null when another filing holds it or no
// lock can be made (step 5 then leaves the PDF folder's leftovers for later).
std::unique_ptr<core::LockFile> try_lock_case_folder(const QString& dossier);

}  // namespace brv::filing
