// The mail list over a real mailbox: a private Dovecot read through the generic IMAP
// backend, the password in the Secret Service, fetches off the UI thread.
// ctest-resource-lock: proton1143
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "core/app_state.h"
#include "core/config.h"
#include "app/main_window.h"
#include "mail/secrets_store.h"
#include "mail/setup/provider_setup.h"
#include "maillist/list_ui.h"
#include "maillist/list_view.h"
#include "maillist/mail_list.h"
#include "maillist/read_marks.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/imap_session.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using namespace brv::maillist;
using namespace brv::test;

namespace {

class MailListImapTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        QString why;
        if (!Dovecot::available(&why))
            GTEST_SKIP() << why.toStdString();
        user_ = QStringLiteral("l%1@example.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
        DovecotOptions o;
        o.user = user_;
        o.messages = messages();
        dovecot_ = std::make_unique<Dovecot>(o);
        ASSERT_TRUE(dovecot_->ok()) << dovecot_->error().toStdString();
        core::_save_user_config(QJsonObject{{"mail_provider", "imap"},
                                            {"imap_host", "127.0.0.1"},
                                            {"imap_port", dovecot_->port()},
                                            {"imap_ssl", false},
                                            {"imap_user", user_}});
        mail::set_password(mail::imap_secret_account(user_, QStringLiteral("127.0.0.1"), dovecot_->port()),
                           dovecot_->password());
        _reset_read_ids_cache();
        root_ = std::make_unique<QWidget>();
        core::appState().rootWindow = root_.get();
        app::build_main_window_before_config(root_.get());
        app::build_main_window_after_config(root_.get());
        root_->show();
    }
    void TearDown() override
    {
        wait();
        root_.reset();
        if (!user_.isEmpty() && dovecot_) {
            mail::delete_password(user_);
            mail::delete_password(mail::imap_secret_account(user_, QStringLiteral("127.0.0.1"), dovecot_->port()));
        }
        dovecot_.reset();
        resetListState();
        PrivateHomeTest::TearDown();
    }
    virtual std::vector<std::pair<QString, QByteArray>> messages() { return Dovecot::numberedMessages(25); }
    static bool wait()
    {
        QElapsedTimer t;
        t.start();
        while (loading_in_progress() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
        return !loading_in_progress();
    }
    QString user_;
    std::unique_ptr<Dovecot> dovecot_;
    std::unique_ptr<QWidget> root_;
};

TEST_F(MailListImapTest, FirstPageThenOlderPageWithoutTouchingTheMailbox)
{
    lire_mails();
    EXPECT_EQ(core::appState().var_statut.get(), "Chargement…");
    ASSERT_TRUE(wait());
    ASSERT_EQ(mails_affiches().size(), 20u) << listUi().var_sujet.get().toStdString();
    EXPECT_EQ(card_indexes().size(), 20u);
    EXPECT_EQ(current_mail_index(), 0);
    EXPECT_TRUE(listUi().var_sujet.get().startsWith("Sujet : Message 25")) << listUi().var_sujet.get().toStdString();
    ASSERT_TRUE(listState().next_page_token.has_value());

    _append_next_page_if_needed();
    ASSERT_TRUE(wait());
    EXPECT_EQ(mails_affiches().size(), 25u);
    EXPECT_EQ(card_indexes().size(), 25u);
    EXPECT_TRUE(mails_affiches().back().subject.startsWith("Message 1"));
    EXPECT_FALSE(listState().next_page_token.has_value());
    EXPECT_EQ(core::appState().var_statut.get(), "📁 Dossier principal cabinet : Desktop/— | 25 mails affichés");
    // Reading only: shown mails are marked read by the program, never \Seen on the server.
    EXPECT_FALSE(dovecot_->anySeen());
}

TEST_F(MailListImapTest, WrongPasswordGivesTheErrorLine)
{
    mail::set_password(mail::imap_secret_account(user_, QStringLiteral("127.0.0.1"), dovecot_->port()),
                       QStringLiteral("mauvais"));
    lire_mails();
    ASSERT_TRUE(wait());
    EXPECT_TRUE(mails_affiches().empty());
    auto* line = listUi().cards_inner->findChild<QLabel*>(QStringLiteral("cards_line"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->text().startsWith("Erreur messagerie : ")) << line->text().toStdString();
    EXPECT_EQ(line->text(), QStringLiteral("Erreur messagerie : Identification refusée par le serveur IMAP 127.0.0.1:%1 : "
                                           "identifiant ou mot de passe incorrect (beaucoup de messageries demandent un "
                                           "mot de passe d'application). Vérifiez le mot de passe : Paramètres → "
                                           "Configurer IMAP (Autre).")
                                .arg(dovecot_->port()));
}

// Paging by the last UID shown: mails expunged by another client between two page reads
// move no page boundary, so the next page starts right below the last mail shown.
TEST_F(MailListImapTest, AnInboxThatShrinksBetweenPagesSkipsNothing)
{
    lire_mails();
    ASSERT_TRUE(wait());
    ASSERT_EQ(mails_affiches().size(), 20u);
    EXPECT_TRUE(mails_affiches().back().subject == "Message 6");
    // The phone deletes two of the mails shown.
    MailboxWriter phone(QStringLiteral("127.0.0.1"), dovecot_->port(), false, QString(), user_, dovecot_->password());
    ASSERT_TRUE(phone.ok()) << phone.error().toStdString();
    ASSERT_TRUE(phone.expungeUid(24));
    ASSERT_TRUE(phone.expungeUid(23));
    _append_next_page_if_needed();
    ASSERT_TRUE(wait());
    QStringList older;
    for (size_t i = 20; i < mails_affiches().size(); ++i)
        older << mails_affiches()[i].subject;
    EXPECT_EQ(older, (QStringList{"Message 5", "Message 4", "Message 3", "Message 2", "Message 1"}));
    EXPECT_FALSE(listState().next_page_token.has_value());
}

// One mailbox per list: another mailbox saved (a setup dialog, a sign-in) reloads the list
// from its first page, also while a load runs; a next page read from another mailbox than
// the list's is never appended under it.
TEST_F(MailListImapTest, AnotherMailboxReloadsTheListFromItsFirstPage)
{
    DovecotOptions o;
    o.user = user_;
    o.password = QStringLiteral("other-pw");
    o.messages = Dovecot::numberedMessages(30, QStringLiteral("Autre"));
    Dovecot other(o);
    ASSERT_TRUE(other.ok()) << other.error().toStdString();
    mail::set_password(mail::imap_secret_account(user_, QStringLiteral("127.0.0.1"), other.port()), other.password());
    const QJsonObject first = core::_load_user_config();
    QJsonObject second = first;
    second.insert(QStringLiteral("imap_port"), other.port());
    auto subjects = [] {
        QStringList out;
        for (const auto& m : mails_affiches())
            out << m.subject;
        return out;
    };

    // The configuration changed under the list (no dialog said so), then the user scrolls.
    lire_mails();
    ASSERT_TRUE(wait());
    ASSERT_EQ(mails_affiches().size(), 20u);
    core::_save_user_config(second);
    _append_next_page_if_needed();
    ASSERT_TRUE(wait());
    EXPECT_EQ(mails_affiches().size(), 20u);
    EXPECT_EQ(subjects().first(), "Autre 30");
    EXPECT_EQ(subjects().last(), "Autre 11");
    EXPECT_EQ(current_mail_index(), 0);

    // A dialog saves the first mailbox again while a load of the second runs.
    lire_mails();
    ASSERT_TRUE(loading_in_progress());
    core::_save_user_config(first);
    mail::setup::mailbox_saved();
    ASSERT_TRUE(wait());
    ASSERT_TRUE(wait());
    EXPECT_EQ(mails_affiches().size(), 20u);
    EXPECT_EQ(subjects().first(), "Message 25");
    for (const QString& s : subjects())
        EXPECT_TRUE(s.startsWith("Message ")) << s.toStdString();
    mail::delete_password(mail::imap_secret_account(user_, QStringLiteral("127.0.0.1"), other.port()));
}

// Another provider saved in its dialog: the Bridge's mails replace the list at once.
TEST_F(MailListImapTest, SavingTheProtonDialogSwitchesTheList)
{
    lire_mails();
    ASSERT_TRUE(wait());
    ASSERT_EQ(mails_affiches().size(), 20u);
    ASSERT_TRUE(listState().next_page_token.has_value());
    DovecotOptions o;
    o.user = QStringLiteral("bridge-") + user_;
    o.plainPort = 1143;
    o.messages = Dovecot::numberedMessages(3, QStringLiteral("Bridge"));
    Dovecot bridge(o);
    ASSERT_TRUE(bridge.ok()) << bridge.error().toStdString();
    ScriptedDialogs dlg;
    dlg.answerExec([&](QDialog* d) {
        d->findChild<QLineEdit*>(QStringLiteral("proton_user"))->setText(bridge.user());
        d->findChild<QLineEdit*>(QStringLiteral("proton_pass"))->setText(bridge.password());
        d->findChild<QPushButton*>(QStringLiteral("btn_enregistrer"))->click();
        return d->result();
    });
    mail::setup::config_proton_bridge(root_.get());
    ASSERT_TRUE(wait());
    ASSERT_EQ(mails_affiches().size(), 3u);
    EXPECT_EQ(mails_affiches()[0].subject, "Bridge 3");
    EXPECT_TRUE(listState().mailbox.startsWith("proton:")) << listState().mailbox.toStdString();
    EXPECT_FALSE(listState().next_page_token.has_value());
    mail::delete_password(mail::proton_secret_account(bridge.user()));
}

class AttachmentImapTest : public MailListImapTest {
protected:
    std::vector<std::pair<QString, QByteArray>> messages() override
    {
        auto fixture = [](const char* name) {
            QFile f(testData(QStringLiteral("mail/messages/") + QLatin1String(name)));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            return f.readAll();
        };
        return {{QStringLiteral("a.eml"), fixture("07-dangerous-name.eml")},
                {QStringLiteral("b.eml"), fixture("04-rfc2231-accented.eml")}};
    }
};

TEST_F(AttachmentImapTest, AttachmentsOpenFromTheirOwnFolders)
{
    ScriptedDialogs dlg;
    lire_mails();
    ASSERT_TRUE(wait());
    ASSERT_EQ(mails_affiches().size(), 2u);
    // Newest first: the RFC 2231 name, then the name made of path parts.
    ASSERT_EQ(listUi().attachment_list->count(), 1);
    EXPECT_EQ(listUi().attachment_list->item(0)->text(), "📄 Procès-verbal de l'assemblée.pdf");
    _ouvrir_piece_jointe_row(0);
    on_mail_card_click(1);
    _ouvrir_piece_jointe_row(0);
    const auto opened = dlg.callsOf("open");
    ASSERT_EQ(opened.size(), 2u) << (dlg.calls().empty() ? std::string() : dlg.calls()[0].text.toStdString());
    for (const auto& c : opened) {
        const QFileInfo fi(c.text);
        EXPECT_TRUE(fi.absolutePath().startsWith(QDir(tmp()).filePath("brvmail_pj_"))) << c.text.toStdString();
        EXPECT_TRUE(readFile(c.text).startsWith("%PDF")) << c.text.toStdString();
    }
    EXPECT_EQ(QFileInfo(opened[0].text).fileName(), "Procès-verbal de l'assemblée.pdf");
}

}  // namespace
