#pragma once
#include <QSize>
#include <QString>
#include <optional>

class QWidget;

namespace brv::app {

// "WxH", "WxH+X+Y" … as saved in window_state.json under main_window_geometry.
bool _is_valid_window_geometry(const std::optional<QString>& g);

// The saved geometry when the file holds a valid one, else nothing.
std::optional<QString> _load_main_window_geometry();

// Stores the geometry of the given window (the main window when null).
// Keeps the other keys; a file that cannot be parsed is left as it is.
void _save_main_window_geometry(QWidget* window = nullptr);
// Same with a given geometry string (not validated).
void save_geometry_string(const QString& geometry);

struct OpenGeometry {
    QString geometry;   // "WxH" or "WxH+X+Y"
    int min_width = 0;
    int min_height = 0;
};

// The geometry and minimum size to open the main window with, on a screen of the given
// size (nothing: the size could not be read, 1920 × 1080 is assumed).
OpenGeometry _main_window_open_geometry_and_minsize(std::optional<QSize> screen);
// Same, on the primary screen.
OpenGeometry _main_window_open_geometry_and_minsize();

// The window's geometry as the window system reports it: "WxH+X+Y" (signed offsets).
QString window_geometry_string(const QWidget* window);

// Applies the opening geometry, minimum size and (when the screen can be read) the
// maximum size screen width × screen height − 80.
void apply_main_window_geometry(QWidget* window);

// The main window's close handler: saves the geometry (the window then closes).
void _on_main_window_close(QWidget* window);

}  // namespace brv::app
