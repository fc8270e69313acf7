#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/text_var.h"

namespace brv::core {

// Process-wide state of the application shell. One instance, owned by appState();
// tests reset it with resetAppState().
struct AppState {
    QString dossier_racine_pj;            // the firm's main folder; empty: not chosen
    QString MAIL_PROVIDER = "gmail";      // fixed for the run by charger_config()
    QString APP_SUPPORT_DIR;
    QString APP_CONFIG_DIR;

    TextVar var_statut;                   // status line of the main window

    // Number of mails in the displayed list; the mail list installs it.
    std::function<int()> displayedMailCount;

    QPointer<QWidget> rootWindow;         // the main (root) window
    QPointer<QWidget> toolboxWindow;      // the toolbox window while it is open
};

AppState& appState();
void resetAppState();

}  // namespace brv::core
