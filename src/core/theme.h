#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <QFont>
#include <optional>

class QColor;
class QFrame;
class QPushButton;
class QWidget;

// The theme of every window of the program: colours, fonts, panel frames and the two
// flat button styles. Every layer draws with these instead of copies of its own.
namespace brv::core {

// Theme colours.
inline const QString BG = QStringLiteral("#eef3f8");
inline const QString PANEL = QStringLiteral("#ffffff");
inline const QString TEXT = QStringLiteral("#111827");
inline const QString ACCENT = QStringLiteral("#2563eb");
inline const QString PANEL_RING = QStringLiteral("#dbe2ea");   // the ring of a panel frame
inline const QString MUTED = QStringLiteral("#666666");        // notes and counters
inline const QString PLACEHOLDER = QStringLiteral("#6b7280");  // entry placeholders, hints
inline const QString SUBTEXT = QStringLiteral("#4b5563");      // the second line of a choice
inline const QString DIVIDER = QStringLiteral("#999999");      // a drawn line of box characters
inline const QString WARNING_TEXT = QStringLiteral("#b91c1c"); // a warning inside a view (a sender posing as another)

// The style sheet that sets a label's text colour (one of the colours above).
inline QString text_color_style(const QString& colour) { return QStringLiteral("color: %1;").arg(colour); }

// The application font (the interface family once the theme is applied) at a size.
QFont ui_font(int pt, bool bold = false);
// Helvetica at a size (the toolbox windows and the classification dialog).
QFont helvetica(int pt, bool bold = false);
// Window colour (filled) or text colour (window and entry text) of a widget, through its palette.
void set_background(QWidget* w, const QColor& c);
void set_foreground(QWidget* w, const QColor& c);
// A panel frame: PANEL background, 1-pixel box drawn in PANEL_RING.
QFrame* panel_frame(QWidget* parent, const char* name);

// Windows only: Qt declares the process per-monitor DPI aware (v2, else v1) when the
// application object is created; when the process is still unaware, this applies the
// older declarations (system awareness, else SetProcessDPIAware). Nothing elsewhere.
void _enable_windows_dpi_awareness();

// The interface family: the first of the preferred families that the list holds,
// "Arial" when none, "Helvetica" when the list cannot be read (nothing).
QString _pick_ui_family(const std::optional<QStringList>& installed_families);
// Same, from the system's font list.
QString _pick_ui_family();
// The family picked when the theme was applied.
QString UI_FAMILY();

// Applies the colours and per-kind defaults to the application and the root window.
void apply_theme(QWidget* root);

// Flat button: font 11, padding 12 × 8, no border, hand cursor, secondary colours.
QPushButton* ui_btn(QWidget* parent, const QString& text, std::function<void()> command,
                    const QString& state = QStringLiteral("normal"), const QString& style = QStringLiteral("secondary"));
// Bottom-bar button: white, 1-pixel ring #d1d5db, padding 12 × 7. Returned unplaced.
QPushButton* nav_btn(QWidget* parent, const QString& text, std::function<void()> command,
                     const QString& state = QStringLiteral("normal"));

}  // namespace brv::core
