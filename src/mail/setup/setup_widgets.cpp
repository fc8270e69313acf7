#include "mail/setup/setup_widgets.h"

#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace brv::mail::setup {

namespace {

void setStaysOnTop(QWidget* w, bool on)
{
    if (QWindow* win = w->windowHandle())
        win->setFlag(Qt::WindowStaysOnTopHint, on);
}

// Runs once, at the dialog's first show.
class FrontOnShow : public QObject {
public:
    explicit FrontOnShow(QDialog* dlg) : QObject(dlg), dlg_(dlg) {}

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (obj == dlg_ && ev->type() == QEvent::Show && !done_) {
            done_ = true;
            QPointer<QDialog> d(dlg_);
            QTimer::singleShot(0, dlg_, [d] {
                if (!d)
                    return;
                setStaysOnTop(d, true);
                d->raise();
                d->activateWindow();
            });
            QTimer::singleShot(200, dlg_, [d] {
                if (!d)
                    return;
                setStaysOnTop(d, false);
                d->raise();
                d->activateWindow();
                d->setFocus(Qt::ActiveWindowFocusReason);
                if (QWidget* first = d->nextInFocusChain(); first && first != d)
                    first->setFocus(Qt::ActiveWindowFocusReason);
            });
        }
        return QObject::eventFilter(obj, ev);
    }

private:
    QDialog* dlg_;
    bool done_ = false;
};

}  // namespace

void setCharWidth(QWidget* w, int chars)
{
    const QFontMetrics fm(w->font());
    w->setFixedWidth(fm.averageCharWidth() * chars + 12);
}

QLineEdit* makeEntry(QWidget* parent, const QString& objectName, int chars, bool password)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(objectName);
    if (password) {
        e->setEchoMode(QLineEdit::Password);
        e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));   // "*"
    }
    setCharWidth(e, chars);
    return e;
}

void setDialogGeometry(QDialog* dlg, int w, int h, int minW, int minH, bool resizable)
{
    if (resizable) {
        dlg->setMinimumSize(minW, minH);
        dlg->resize(w, h);
    } else {
        dlg->setFixedSize(w, h);
    }
}

void bringToFrontOnShow(QDialog* dlg)
{
    dlg->setModal(true);
    dlg->setWindowModality(Qt::ApplicationModal);
    dlg->installEventFilter(new FrontOnShow(dlg));
}

}  // namespace brv::mail::setup
