#include "core/accessibility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace brv::core {

namespace {

bool isPictographPart(char32_t c)
{
    if (c == 0xFE0F || c == 0xFE0E || c == 0x200D || c == 0x20E3)   // emoji presentation, joiner, keycap
        return true;
    if (c >= 0x1F3FB && c <= 0x1F3FF)   // skin tones
        return true;
    if (c >= 0xE0020 && c <= 0xE007F)   // tag sequences
        return true;
    return QChar::category(c) == QChar::Symbol_Other;
}

class SpokenButtonNames : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Polish || e->type() == QEvent::Show) {
            if (auto* b = qobject_cast<QAbstractButton*>(o); b && b->accessibleName().isEmpty() && has_pictograph(b->text())) {
                const QString spoken = spoken_text(b->text());
                if (!spoken.isEmpty())
                    b->setAccessibleName(spoken);
            }
        }
        return false;
    }
};

}  // namespace

bool has_pictograph(const QString& text)
{
    for (char32_t c : text.toUcs4())
        if (isPictographPart(c))
            return true;
    return false;
}

QString spoken_text(const QString& text)
{
    QString out;
    const QList<uint> ucs = text.toUcs4();
    for (qsizetype i = 0; i < ucs.size(); ++i) {
        const char32_t c = ucs[i];
        if (isPictographPart(c))
            continue;
        if (c == U'&') {
            if (i + 1 < ucs.size() && ucs[i + 1] == U'&') {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += QString::fromUcs4(&c, 1);
    }
    return out.simplified();
}

void set_accessible(QWidget* w, const QString& name, const QString& description)
{
    if (!w)
        return;
    w->setAccessibleName(name);
    if (!description.isEmpty())
        w->setAccessibleDescription(description);
}

void install_spoken_button_names()
{
    static QObject* installed = nullptr;
    if (installed || !qApp)
        return;
    installed = new SpokenButtonNames(qApp);
    qApp->installEventFilter(installed);
}

}  // namespace brv::core
