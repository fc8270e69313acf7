// A hostile sender's display name never passes for a client's address: the same-sender rule
// of the checkboxes, the sender memory and the classification dialog go by the addr-spec
// alone, for raw headers (the IMAP readers) and for Gmail's decoded ones.
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "filing/classification_dialog.h"
#include "filing/clients_map.h"
#include "filing/folders.h"
#include "mail/gmail_message.h"
#include "mail/mime/mime_record.h"
#include "mail/shown_text.h"
#include "maillist/list_view.h"
#include "maillist/mail_list.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;

namespace {

const QString kDupont = QStringLiteral("dupont@client.fr");
const QString kMarker = QStringLiteral("⚠️ adresse réelle : attacker@evil.test");

// A record as the IMAP readers build it from a raw From header.
mail::MailRecord imapMail(const QString& id, const QByteArray& from)
{
    return mail::mime::message_to_record(id, "From: " + from + "\r\nSubject: Facture\r\n\r\nBonjour\r\n");
}

// A record as the Gmail reader builds it from the API's (decoded) From value.
mail::MailRecord gmailMail(const QString& id, const QString& from)
{
    const QJsonObject headers{{QStringLiteral("name"), QStringLiteral("From")}, {QStringLiteral("value"), from}};
    const QJsonObject payload{{QStringLiteral("mimeType"), QStringLiteral("text/plain")},
                              {QStringLiteral("headers"), QJsonArray{headers}},
                              {QStringLiteral("body"), QJsonObject{{QStringLiteral("data"), QStringLiteral("Qm9uam91cg")}}}};
    return mail::gmail::record_from_message(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("payload"), payload}}, id);
}

struct Form {
    const char* what;
    bool gmail;
    QByteArray from;
};

// Every one of them is attacker@evil.test dressed as Dupont.
const Form kSpoofs[] = {
    {"quoted address as the name", false, "\"dupont@client.fr\" <attacker@evil.test>"},
    {"angle brackets inside the quoted name", false, "\"<dupont@client.fr>\" <attacker@evil.test>"},
    {"unquoted address as the name", false, "dupont@client.fr <attacker@evil.test>"},
    {"encoded word holding the address", false, "=?utf-8?q?dupont=40client.fr?= <attacker@evil.test>"},
    {"encoded word with a name and brackets", false, "=?utf-8?b?RHVwb250IDxkdXBvbnRAY2xpZW50LmZyPg==?= <attacker@evil.test>"},
    {"malformed encoded word with bare brackets", false, "=?utf-8?q?Dupont_<dupont@client.fr>?= <attacker@evil.test>"},
    {"the address in a comment", false, "attacker@evil.test (dupont@client.fr)"},
    {"full-width at sign in the name", false, "\"Dupont <dupont\xef\xbc\xa0" "client.fr>\" <attacker@evil.test>"},
    {"Gmail: decoded name with brackets", true, "x <dupont@client.fr> <attacker@evil.test>"},
    {"Gmail: decoded name with brackets and a comma", true, "Dupont <dupont@client.fr>, <attacker@evil.test>"},
    {"Gmail: quoted address as the name", true, "\"dupont@client.fr\" <attacker@evil.test>"},
};

// Dupont as he writes, in several forms: the same sender as his remembered address.
const Form kGenuine[] = {
    {"name and address", false, "Jean Dupont <dupont@client.fr>"},
    {"bare address in capitals", false, "DUPONT@Client.FR"},
    {"quoted name with a comma", false, "\"Dupont, Jean\" <Dupont@client.fr>"},
    {"encoded name", false, "=?utf-8?q?Jean_Dupont_=C3=A9tude?= <dupont@client.fr>"},
    {"his own address as his name", false, "\"dupont@client.fr\" <dupont@client.fr>"},
    {"Gmail: decoded name", true, "Jean Dupont <dupont@client.fr>"},
};

mail::MailRecord build(const Form& f, const QString& id)
{
    return f.gmail ? gmailMail(id, QString::fromUtf8(f.from)) : imapMail(id, f.from);
}

class SenderSpoofingTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        test::PrivateHomeTest::SetUp();
        root_ = home() + QStringLiteral("/Cabinet");
        QDir().mkpath(root_ + QStringLiteral("/DUPONT/Bail"));
        core::appState().dossier_racine_pj = root_;
        filing::remember_sender(kDupont, QStringLiteral("DUPONT"), QStringLiteral("Bail"));
    }
    // Resolves the case folder of a mail; the dialog's pre-fill and its warning are kept,
    // then "OK" is pressed as shown (the remember box as it opened).
    struct Opened {
        QString client, dossier, warning, folder;
        bool remember = false;
    };
    Opened resolve(const mail::MailRecord& m)
    {
        Opened o;
        test::ScriptedDialogs dlg;
        dlg.answerExec([&o](QDialog* d) {
            auto* c = qobject_cast<filing::ClassificationDialog*>(d);
            if (!c)
                return int(QDialog::Rejected);
            o.client = c->clientValue();
            o.dossier = c->dossierValue();
            o.remember = c->rememberChecked();
            if (auto* w = c->findChild<QLabel*>(QStringLiteral("sender_warning")))
                o.warning = w->text();
            c->okButton()->click();
            return c->result();
        });
        o.folder = filing::resoudre_dossier_client(m, nullptr);
        return o;
    }
    QString root_;
};

}  // namespace

TEST_F(SenderSpoofingTest, ANameHoldingDupontsAddressIsNotDupont)
{
    int n = 0;
    for (const Form& f : kSpoofs) {
        SCOPED_TRACE(f.what);
        const mail::MailRecord genuine = build(kGenuine[0], QStringLiteral("g%1").arg(n));
        const mail::MailRecord spoof = build(f, QStringLiteral("s%1").arg(n++));
        EXPECT_EQ(spoof.from_address, QStringLiteral("attacker@evil.test"));
        // The card and the pane show the real address beside the name.
        EXPECT_EQ(mail::sender_address_marker(spoof.from, spoof.from_address), kMarker) << spoof.from.toStdString();

        // The same-sender rule: not ticked with Dupont's mail, in either order.
        maillist::resetListState();
        test::ScriptedDialogs boxes;
        EXPECT_TRUE(maillist::_chk_handle_toggle(genuine, true));
        EXPECT_FALSE(maillist::_chk_handle_toggle(spoof, true));
        maillist::resetListState();
        EXPECT_TRUE(maillist::_chk_handle_toggle(spoof, true));
        EXPECT_FALSE(maillist::_chk_handle_toggle(genuine, true));
        EXPECT_EQ(boxes.callsOf("info").size(), 2u);

        // The classification: nothing of Dupont proposed, the warning shown, and
        // "Mémoriser" files the attacker under its own address, Dupont's entry untouched.
        const Opened o = resolve(spoof);
        EXPECT_NE(o.client, QStringLiteral("DUPONT"));
        EXPECT_EQ(o.dossier, QString());
        EXPECT_EQ(o.warning, kMarker);
        EXPECT_TRUE(o.remember);
        EXPECT_FALSE(o.folder.startsWith(root_ + QStringLiteral("/DUPONT"))) << o.folder.toStdString();
        const filing::ClientsMap map = filing::load_clients_map();
        EXPECT_EQ(map.at(kDupont).client, QStringLiteral("DUPONT"));
        EXPECT_EQ(map.at(kDupont).dossier, QStringLiteral("Bail"));
        EXPECT_EQ(map.count(QStringLiteral("attacker@evil.test")), 1u);
        filing::save_clients_map({{kDupont, {QStringLiteral("DUPONT"), QStringLiteral("Bail"), false}}});
    }
}

TEST_F(SenderSpoofingTest, DupontInAnyFormIsDupont)
{
    int n = 0;
    for (const Form& f : kGenuine) {
        SCOPED_TRACE(f.what);
        const mail::MailRecord m = build(f, QStringLiteral("d%1").arg(n++));
        EXPECT_EQ(m.from_address.toLower(), kDupont);
        EXPECT_EQ(mail::sender_address_marker(m.from, m.from_address), QString()) << m.from.toStdString();
        maillist::resetListState();
        test::ScriptedDialogs boxes;
        EXPECT_TRUE(maillist::_chk_handle_toggle(build(kGenuine[0], QStringLiteral("first")), true));
        EXPECT_TRUE(maillist::_chk_handle_toggle(m, true));
        const Opened o = resolve(m);
        EXPECT_EQ(o.client, QStringLiteral("DUPONT"));
        EXPECT_EQ(o.dossier, QStringLiteral("Bail"));
        EXPECT_EQ(o.warning, QString());
        EXPECT_EQ(o.folder, root_ + QStringLiteral("/DUPONT/Bail"));
    }
}

TEST(SenderAddressMarker, FindsForeignAddressesOnly)
{
    const struct {
        QString shown, address, marker;
    } cases[] = {
        {QStringLiteral("René <rene@x.fr>"), QStringLiteral("rene@x.fr"), QString()},
        {QStringLiteral("RENE@X.FR <rene@x.fr>"), QStringLiteral("rene@x.fr"), QString()},
        {QStringLiteral("Cabinet (contact@x.fr) <contact@x.fr>"), QStringLiteral("contact@x.fr"), QString()},
        {QStringLiteral("boss@x.fr <evil@y.test>"), QStringLiteral("evil@y.test"), QStringLiteral("⚠️ adresse réelle : evil@y.test")},
        {QStringLiteral("boss\u200B@x.fr <evil@y.test>"), QStringLiteral("evil@y.test"), QStringLiteral("⚠️ adresse réelle : evil@y.test")},
        {QStringLiteral("boss@x.fr"), QString(), QStringLiteral("⚠️ adresse réelle : (aucune)")},
        {QStringLiteral("Jean"), QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail::sender_address_marker(c.shown, c.address), c.marker) << c.shown.toStdString();
}
