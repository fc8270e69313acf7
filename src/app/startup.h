#pragma once
#include <QString>

class QWidget;

namespace brv::app {

// What start-up decided, for the event loop and for tests.
struct StartupResult {
    bool ok = false;              // false: the support folder could not be created
    QWidget* root = nullptr;      // the root (main) window, owned by the caller
    bool firstLaunch = false;
};

// Steps 1 to 17 of the start-up sequence: folders, environment, tool settings,
// the root window, the first-launch dialogs, the configuration, the main window.
// It does not enter the event loop.
StartupResult run_startup_sequence(const char* argv0);

// Step 18: schedules the first load and returns; the caller runs the event loop.
void schedule_first_load(QWidget* root);

// The first load after start-up, run once from the event loop.
void _autostart_lire_mails_safe();

// The whole program: start-up, event loop, exit code.
int run_brievon(int argc, char** argv);

}  // namespace brv::app
