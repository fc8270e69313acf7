#pragma once

class QWidget;

namespace brv::app {

// Step 10 of start-up: provider choice, the provider's setup dialog, the LibreOffice check.
void run_first_launch(QWidget* root);

// Whether the Proton Bridge answers on its local port.
bool proton_bridge_answers();

// Registers the handlers of the main window's named actions (menu and buttons).
void register_actions(QWidget* root);

}  // namespace brv::app
