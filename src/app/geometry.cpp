#include "app/geometry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "core/app_state.h"
#include "core/files.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "app/log.h"

namespace brv::app {

namespace {

constexpr int BOTTOM_MARGIN = 80;
constexpr int FLOOR_W = 320, FLOOR_H = 240;
constexpr int MIN_W = 1000, MIN_H = 700;
constexpr int DEF_W = 1400, DEF_H = 900;
constexpr int ASSUMED_W = 1920, ASSUMED_H = 1080;

const QString kKey = QStringLiteral("main_window_geometry");

const QRegularExpression& geometryRe()
{
    static const QRegularExpression re(QStringLiteral("^\\d+x\\d+([+-]\\d+){0,2}$"));
    return re;
}

std::optional<QSize> primaryScreenSize()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s)
        return std::nullopt;
    const QSize sz = s->size();
    if (sz.width() <= 0 || sz.height() <= 0)
        return std::nullopt;
    return sz;
}

}  // namespace

bool _is_valid_window_geometry(const std::optional<QString>& g)
{
    if (!g)
        return false;
    return geometryRe().match(g->trimmed()).hasMatch();
}

std::optional<QString> _load_main_window_geometry()
{
    try {
        QFile f(core::window_state_path());
        if (!f.exists() || !f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto v = core::parseJsonText(f.readAll());
        if (!v || !v->isObject())
            return std::nullopt;
        const QJsonValue g = v->toObject().value(kKey);
        if (!g.isString())
            return std::nullopt;
        const QString t = g.toString().trimmed();
        if (!_is_valid_window_geometry(t))
            return std::nullopt;
        return t;
    } catch (...) {
        core::log_current_failure(lcApp(), "window geometry load");
        return std::nullopt;
    }
}

void save_geometry_string(const QString& geometry)
{
    try {
        const QString path = core::window_state_path();
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return;
        QJsonObject obj;
        QFile f(path);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly))
                return;
            const auto v = core::parseJsonText(f.readAll());
            f.close();
            if (!v)
                return;   // unreadable JSON: nothing is written
            if (v->isObject())
                obj = v->toObject();
        }
        obj.insert(kKey, geometry);
        if (!core::writeFileAtomically(path, core::toJsonText(obj, false)))
            qCWarning(lcApp) << "window geometry save failed:" << path;
    } catch (...) {
        core::log_current_failure(lcApp(), "window geometry save");
    }
}

QString window_geometry_string(const QWidget* w)
{
    if (!w)
        return {};
    auto off = [](int v) { return v < 0 ? QString::number(v) : QStringLiteral("+%1").arg(v); };
    return QStringLiteral("%1x%2%3%4").arg(w->width()).arg(w->height()).arg(off(w->x()), off(w->y()));
}

void _save_main_window_geometry(QWidget* window)
{
    QWidget* w = window ? window : core::appState().rootWindow.data();
    if (!w)
        return;
    save_geometry_string(window_geometry_string(w));
}

OpenGeometry _main_window_open_geometry_and_minsize(std::optional<QSize> screen)
{
    const int sw = screen ? screen->width() : ASSUMED_W;
    const int sh = screen ? screen->height() : ASSUMED_H;
    const int aw = std::max(FLOOR_W, sw);
    const int ah = std::max(FLOOR_H, sh - BOTTOM_MARGIN);
    OpenGeometry r;
    r.min_width = std::min(MIN_W, aw);
    r.min_height = std::min(MIN_H, ah);
    const int dw = std::min(DEF_W, aw), dh = std::min(DEF_H, ah);

    const std::optional<QString> saved = _load_main_window_geometry();
    if (!saved) {
        r.geometry = QStringLiteral("%1x%2").arg(dw).arg(dh);
        return r;
    }
    static const QRegularExpression parts(QStringLiteral("^(\\d+)x(\\d+)(.*)$"));
    const auto m = parts.match(*saved);
    if (!m.hasMatch()) {
        r.geometry = QStringLiteral("%1x%2").arg(dw).arg(dh);
        return r;
    }
    bool okw = false, okh = false;
    const qint64 ow = m.captured(1).toLongLong(&okw), oh = m.captured(2).toLongLong(&okh);
    const int nw = okw ? int(std::min<qint64>(ow, aw)) : aw;
    const int nh = okh ? int(std::min<qint64>(oh, ah)) : ah;
    const QString size = QStringLiteral("%1x%2").arg(nw).arg(nh);
    const QString rest = m.captured(3);
    static const QRegularExpression two(QStringLiteral("^([+-]\\d+)([+-]\\d+)$"));
    const auto o = two.match(rest);
    if (!o.hasMatch()) {
        r.geometry = size;
        return r;
    }
    const qint64 x = o.captured(1).toLongLong(), y = o.captured(2).toLongLong();
    if (x < 0 || y < 0 || x + nw > sw || y + nh > sh - BOTTOM_MARGIN)
        r.geometry = size;
    else
        r.geometry = size + o.captured(1) + o.captured(2);
    return r;
}

OpenGeometry _main_window_open_geometry_and_minsize()
{
    return _main_window_open_geometry_and_minsize(primaryScreenSize());
}

void apply_main_window_geometry(QWidget* window)
{
    if (!window)
        return;
    const std::optional<QSize> screen = primaryScreenSize();
    const OpenGeometry g = _main_window_open_geometry_and_minsize(screen);
    window->setMinimumSize(g.min_width, g.min_height);
    if (screen)
        window->setMaximumSize(screen->width(), screen->height() - BOTTOM_MARGIN);
    static const QRegularExpression re(QStringLiteral("^(\\d+)x(\\d+)(?:([+-]\\d+)([+-]\\d+))?$"));
    const auto m = re.match(g.geometry);
    if (!m.hasMatch())
        return;
    window->resize(m.captured(1).toInt(), m.captured(2).toInt());
    if (!m.captured(3).isEmpty())
        window->move(m.captured(3).toInt(), m.captured(4).toInt());
}

void _on_main_window_close(QWidget* window) { _save_main_window_geometry(window); }

}  // namespace brv::app
