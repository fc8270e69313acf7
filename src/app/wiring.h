#pragma once

class QWidget;

namespace brv::app {

// Wiring of the subsystems into start-up and the main window. Each subsystem has its
// own wiring_<subsystem>.cpp; register_actions() and run_first_launch() call them.

// Step 10 of start-up: provider choice, the provider's setup dialog, the LibreOffice check.
void run_first_launch(QWidget* root);

// Registers the handlers of the main window's named actions (menu and buttons).
void register_actions(QWidget* root);

// Mail access: the secret store for the configuration, the Proton Bridge probe.
void install_mail_services();
// Hands the configured mail source to the mail list and to filing (the program, not tests).
void install_mail_source();
bool proton_bridge_answers();

// Document engines: the first-launch LibreOffice check.
void first_launch_libreoffice_check(QWidget* root);

// Provider setup: first-launch provider choice and setup dialog; settings menu entries.
void first_launch_provider_setup(QWidget* root);
void register_setup_actions(QWidget* root);

// Mail list: loading, the refresh button.
void register_maillist_actions(QWidget* root);

// Filing: main folder choice, "Ranger PJ".
void register_filing_actions(QWidget* root);

// Toolbox window.
void register_toolbox_actions(QWidget* root);

// Toolbox tools: compression, compilation, PDF creation; the firm's stamp (settings menu).
void register_toolbox_tools_actions(QWidget* root);

// Gmail connection dialog.
void register_gmail_actions(QWidget* root);

// Microsoft sign-in and IMAP test.
void register_microsoft_actions(QWidget* root);

}  // namespace brv::app
