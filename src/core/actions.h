#pragma once
#include <QString>
#include <functional>
#include <map>

#include "core/progress.h"

namespace brv::core {

// Named user actions of the main window (menu entries and bottom-bar buttons).
// Subsystems register their handler under the action's name; the window triggers
// them by name and enables an entry only when its action is registered.
namespace action {
inline constexpr const char* assistant_connexion_rapide = "assistant_connexion_rapide";
inline constexpr const char* assistant_gmail = "assistant_gmail";
inline constexpr const char* assistant_proton = "assistant_proton";
inline constexpr const char* assistant_imap = "assistant_imap";
inline constexpr const char* connecter_microsoft_ui = "connecter_microsoft_ui";
inline constexpr const char* lire_mails = "lire_mails";
inline constexpr const char* choisir_dossier_racine_pj = "choisir_dossier_racine_pj";
inline constexpr const char* test_imap_microsoft_ui = "test_imap_microsoft_ui";
inline constexpr const char* ranger_pieces_jointes = "ranger_pieces_jointes";
inline constexpr const char* ouvrir_boite_outils = "ouvrir_boite_outils";
// Tools of the toolbox window whose code lives outside the window.
inline constexpr const char* toolbox_compress = "toolbox_compress";
inline constexpr const char* toolbox_compile = "toolbox_compile";
inline constexpr const char* toolbox_create_pdf = "toolbox_create_pdf";
// Settings menu: the firm's stamp on exhibits.
inline constexpr const char* cachet_cabinet = "cachet_cabinet";
}  // namespace action

class Actions {
public:
    void add(const QString& name, std::function<void()> fn) { map_[name] = std::move(fn); }
    bool has(const QString& name) const { return map_.count(name) != 0; }
    // Runs the action; returns false when none is registered under that name.
    // UI thread only: every action drives windows.
    bool trigger(const QString& name) const
    {
        assertUiThread("Actions::trigger");
        auto it = map_.find(name);
        if (it == map_.end())
            return false;
        it->second();
        return true;
    }
    void clear() { map_.clear(); }

private:
    std::map<QString, std::function<void()>> map_;
};

Actions& actions();

}  // namespace brv::core
