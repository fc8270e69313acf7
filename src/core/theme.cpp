#include "core/theme.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <QWidget>

#include "core/accessibility.h"
#include "core/log.h"

namespace brv::core {

namespace {

QString& pickedFamily()
{
    static QString f;
    return f;
}

// Colours and padding of the two button styles.
struct ButtonStyle {
    const char* bg;
    const char* fg;
    const char* activeBg;
    const char* activeFg;
    const char* ring;   // nullptr: no ring
    int padX, padY;
};

// The keyboard focus shows as a 2-pixel ring in the accent colour; the button keeps its size
// (the ring takes the place of the normal border and of padding).
constexpr int kFocusRing = 2;

QString styleSheetFor(const ButtonStyle& s)
{
    const int normal = s.ring ? 1 : 0;
    const QString border = s.ring ? QStringLiteral("1px solid %1").arg(QLatin1String(s.ring)) : QStringLiteral("none");
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: %3; border-radius: 0px; padding: %4px %5px; }"
               "QPushButton:hover, QPushButton:pressed { background-color: %6; color: %7; }"
               "QPushButton:focus { border: %8px solid %9; padding: %10px %11px; }"
               "QPushButton:disabled { color: #9ca3af; }")
        .arg(QLatin1String(s.bg), QLatin1String(s.fg), border)
        .arg(s.padY)
        .arg(s.padX)
        .arg(QLatin1String(s.activeBg), QLatin1String(s.activeFg))
        .arg(kFocusRing)
        .arg(ACCENT)
        .arg(s.padY + normal - kFocusRing)
        .arg(s.padX + normal - kFocusRing);
}

const ButtonStyle kSecondary{"#f3f4f6", "#111827", "#e5e7eb", "#111827", nullptr, 12, 8};
const ButtonStyle kNav{"#ffffff", "#111827", "#f8fafc", "#111827", "#d1d5db", 12, 7};

QPushButton* makeButton(QWidget* parent, const QString& text, std::function<void()> command, const QString& state,
                        const ButtonStyle& style)
{
    auto* b = new QPushButton(text, parent);
    QFont f = QApplication::font();
    f.setPointSize(11);
    b->setFont(f);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(styleSheetFor(style));
    b->setEnabled(state != QLatin1String("disabled"));
    if (command)
        QObject::connect(b, &QPushButton::clicked, b, [command] { command(); });
    return b;
}

}  // namespace

QFont ui_font(int pt, bool bold)
{
    QFont f = QApplication::font();
    f.setPointSize(pt);
    f.setBold(bold);
    return f;
}

QFont helvetica(int pt, bool bold)
{
    QFont f(QStringLiteral("Helvetica"), pt);
    f.setBold(bold);
    return f;
}

void set_background(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void set_foreground(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

QFrame* panel_frame(QWidget* parent, const char* name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    f->setFrameShape(QFrame::Box);
    f->setLineWidth(1);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, QColor(PANEL));
    p.setColor(QPalette::WindowText, QColor(PANEL_RING));
    f->setPalette(p);
    f->setAutoFillBackground(true);
    return f;
}

void _enable_windows_dpi_awareness()
{
#ifdef Q_OS_WIN
    // Qt has declared per-monitor awareness (v2, else v1) when the application object was
    // created. Only when the process is still unaware do the older calls apply: system
    // awareness, else SetProcessDPIAware. Failures are ignored.
    using GetCtx = void*(WINAPI*)();
    using CtxAwareness = int(WINAPI*)(void*);
    using SetAwareness = long(WINAPI*)(int);
    using SetAware = int(WINAPI*)();
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (!user32)
        return;
    auto getCtx = reinterpret_cast<GetCtx>(::GetProcAddress(user32, "GetThreadDpiAwarenessContext"));
    auto awareness = reinterpret_cast<CtxAwareness>(::GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext"));
    if (getCtx && awareness && awareness(getCtx()) != 0)
        return;   // already aware
    if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
        auto setAwareness = reinterpret_cast<SetAwareness>(::GetProcAddress(shcore, "SetProcessDpiAwareness"));
        if (setAwareness && setAwareness(1) == 0)
            return;
    }
    if (auto setAware = reinterpret_cast<SetAware>(::GetProcAddress(user32, "SetProcessDPIAware")))
        setAware();
#endif
}

QString _pick_ui_family(const std::optional<QStringList>& installed)
{
    if (!installed)
        return QStringLiteral("Helvetica");
    static const char* preferred[] = {"Segoe UI", "Segoe UI Variable", "Arial", "SF Pro Text",
                                      "SF Pro Display", "San Francisco", "System", "Helvetica"};
    for (const char* p : preferred)
        if (installed->contains(QLatin1String(p)))
            return QLatin1String(p);
    return QStringLiteral("Arial");
}

QString _pick_ui_family()
{
    try {
        const QStringList families = QFontDatabase::families();
        if (families.isEmpty())
            return _pick_ui_family(std::nullopt);
        return _pick_ui_family(families);
    } catch (...) {
        log_current_failure(lcCore(), "font family list");
        return _pick_ui_family(std::nullopt);
    }
}

QString UI_FAMILY() { return pickedFamily().isEmpty() ? QStringLiteral("Arial") : pickedFamily(); }

void apply_theme(QWidget* root)
{
    pickedFamily() = _pick_ui_family();
    // Fusion draws with the palette on every platform, so the per-kind colours hold.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QPalette p;
    const QColor bg(BG), panel(PANEL), text(TEXT), accent(ACCENT);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, panel);
    p.setColor(QPalette::AlternateBase, bg);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, panel);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, panel);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(PLACEHOLDER));
    QApplication::setPalette(p);
    QFont f(pickedFamily());
    f.setPointSize(10);
    QApplication::setFont(f);
    install_spoken_button_names();
    if (root) {
        root->setStyleSheet(QString());
        root->setPalette(p);
        root->setAutoFillBackground(true);
    }
}

QPushButton* ui_btn(QWidget* parent, const QString& text, std::function<void()> command, const QString& state,
                    const QString& style)
{
    Q_UNUSED(style);   // the secondary style is the only one
    return makeButton(parent, text, std::move(command), state, kSecondary);
}

QPushButton* nav_btn(QWidget* parent, const QString& text, std::function<void()> command, const QString& state)
{
    return makeButton(parent, text, std::move(command), state, kNav);
}

}  // namespace brv::core
