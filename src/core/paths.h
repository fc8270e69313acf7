#pragma once
#include <QString>

namespace brv::core {

// Support folder of macOS and Windows: home/Library/Application Support/<appName>, else
// home/<appName>. Creates it; throws core::UserError when neither can be created. The
// folders of every platform are in app_folders.h.
QString _app_support_dir(const QString& appName = QStringLiteral("Brievon"));

// config/user_config.json inside BRIEVON_BASE when that is set and not blank; otherwise, on
// Linux, user_config.json in the XDG configuration folder (app_folders.h), and on macOS
// and Windows brievon_local_config.json in the home folder. Derived at each call.
QString config_path();
// window_state.json beside the configuration file.
QString window_state_path();
// The folder of config_path(): config inside BRIEVON_BASE, the XDG configuration folder.
QString config_dir();
// The user's home folder.
QString home_dir();
// The Desktop folder of the home folder.
QString desktop_dir();

// The resources folder of the installed application, or empty when running from a build
// tree: Contents/Resources of a macOS bundle (the executable sits in Contents/<folder>/),
// or <prefix>/share/brievon when the executable sits in <prefix>/bin (Linux install).
QString packaged_resources_dir();
// The same rule for an executable in the folder exeDir.
QString packaged_resources_dir_for(const QString& exeDir);

// The last component of a folder path after trailing "/" and then "\" are stripped.
QString last_path_component(const QString& path);

// Environment helpers (UTF-8).
QString env(const char* name);
void setEnv(const char* name, const QString& value);

}  // namespace brv::core
