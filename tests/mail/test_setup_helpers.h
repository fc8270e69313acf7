#pragma once
// Small helpers for driving the setup dialogs offscreen inside a scripted exec answer.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>

#include "mail/secrets_store.h"

namespace brv::test::setup {

template <class W>
W* child(QWidget* d, const char* name)
{
    W* w = d->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << "no widget " << name;
    return w;
}

inline void type(QWidget* d, const char* name, const QString& text)
{
    if (auto* e = child<QLineEdit>(d, name))
        e->setText(text);
}

inline QString text(QWidget* d, const char* name)
{
    if (auto* e = d->findChild<QLineEdit*>(QString::fromLatin1(name)))
        return e->text();
    if (auto* l = d->findChild<QLabel*>(QString::fromLatin1(name)))
        return l->text();
    ADD_FAILURE() << "no text widget " << name;
    return {};
}

inline void click(QWidget* d, const char* name)
{
    if (auto* b = child<QAbstractButton>(d, name))
        b->click();
}

inline void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A keychain account name unique to the test, removed at the end.
class KeychainAccount {
public:
    explicit KeychainAccount(const QString& prefix = QStringLiteral("setup"))
        : name_(prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8)
                + QStringLiteral("@example.test"))
    {
    }
    ~KeychainAccount()
    {
        mail::delete_password(name_);
        mail::delete_password(mail::proton_secret_account(name_));
        for (const QString& a : others_)
            mail::delete_password(a);
    }
    const QString& name() const { return name_; }
    // Its account for an IMAP server (removed at the end too).
    QString imap(const QString& host, int port)
    {
        others_ << mail::imap_secret_account(name_, host, port);
        return others_.last();
    }

private:
    QString name_;
    QStringList others_;
};

}  // namespace brv::test::setup
