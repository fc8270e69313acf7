#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QFile>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/actions.h"
#include "core/config.h"
#include "app/wiring.h"
#include "filing/classification_dialog.h"
#include "filing/clients_map.h"
#include "filing/folders.h"
#include "mail/mail_record.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;

namespace {

const QString kRefused = QStringLiteral(
    "Nom de client/dossier invalide (ex: 'untitled').\n\nChoisis un client existant ou crée-en un avec un vrai nom, "
    "idem pour le dossier.");

class FoldersTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        test::PrivateHomeTest::SetUp();
        root_ = home() + QStringLiteral("/Cabinet");
        QDir().mkpath(root_);
        core::appState().dossier_racine_pj = root_;
    }
    void mk(const QString& rel) { QDir().mkpath(root_ + QLatin1Char('/') + rel); }
    QString mapText() const { return QString::fromUtf8(readFile(filing::_clients_map_path())); }
    static mail::MailRecord mailFrom(const QString& from)
    {
        mail::MailRecord m;
        m.id = QStringLiteral("1");
        m.from = from;
        return m;
    }
    // Confirms the classification dialog after an optional change.
    static std::function<int(QDialog*)> confirmWith(std::function<void(filing::ClassificationDialog*)> change = {})
    {
        return [change](QDialog* d) {
            auto* c = qobject_cast<filing::ClassificationDialog*>(d);
            EXPECT_NE(c, nullptr);
            if (!c)
                return int(QDialog::Rejected);
            if (change)
                change(c);
            c->okButton()->click();
            return static_cast<QDialog*>(c)->result();
        };
    }
    QString root_;
};

TEST_F(FoldersTest, SafeNameTable)
{
    struct Case {
        QString in, out;
    } cases[] = {
        {"  DUPONT  ", "DUPONT"},
        {"a/b\\c:d", "a_b_c_d"},
        {"Jean   \t Dupont", "Jean Dupont"},
        {QString("Mar") + QChar(0) + "tin", "Martin"},
        {"", ""},
        {"   ", ""},
        {" Vente / 2026 ", "Vente _ 2026"},
        {QString::fromUtf8("Jean\u00A0\u00A0Dupont\u2003"), "Jean Dupont"},
        // What a share or a USB disk refuses, on every platform.
        {"SCI \"Les Tilleuls\"", "SCI _Les Tilleuls_"},
        {"A/B ?", "A_B _"},
        {"<Lyon>|Nord*", "_Lyon__Nord_"},
        {"Dupont & Cie.", "Dupont & Cie"},
        {"Vente. . .", "Vente"},
        {QString("Bail") + QChar(0x01) + "2026", "Bail_2026"},
        {"CON", "CON_"},
        {"nul.dossier", "nul_.dossier"},
        {"Com1", "Com1_"},
        {"COM10", "COM10"},
        {"LPT9 ", "LPT9_"},
        {"..", ".."},   // kept, to be refused
    };
    for (const auto& c : cases)
        EXPECT_EQ(filing::_safe_name(c.in), c.out) << c.in.toStdString();
    for (const char* refused : {"", "..", ".", "...", "Untitled"})
        EXPECT_TRUE(filing::is_refused_folder_name(filing::_safe_name(QString::fromUtf8(refused)))) << refused;
    EXPECT_FALSE(filing::is_refused_folder_name("CON_"));
    EXPECT_EQ(filing::_safe_name(QString()), "");
}

TEST_F(FoldersTest, SenderAddressTable)
{
    struct Case {
        QString from, email;
    } cases[] = {
        {"", ""},
        {"Jean Dupont <Jean.Dupont@Exemple.FR>", "jean.dupont@exemple.fr"},
        {"\"Dupont, Jean\" <J.DUPONT@CABINET.FR>", "j.dupont@cabinet.fr"},
        {"  bob@exemple.org  ", "bob@exemple.org"},
        {"Jean Dupont", ""},
        {"jean dupont@x.fr", ""},
        {"<  a@b.c  > <d@e.f>", "a@b.c"},
        {"Jean <jean@x.fr", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filing::_extract_email_from_from_field(c.from), c.email) << c.from.toStdString();
}

TEST_F(FoldersTest, ListingsSortAndFilter)
{
    for (const char* d : {"beta", "Alpha", "alpha", ".cache", "PDF", "DUPONT/ORIG", "DUPONT/PDF", "DUPONT/OCR",
                          "DUPONT/DOSSIER", "DUPONT/mail_source", "DUPONT/CLIENTS", "DUPONT/Vente", "DUPONT/Bail",
                          "DUPONT/.git", "DUPONT/orig", "Du_pont/X"})
        mk(QString::fromLatin1(d));
    writeFile(root_ + "/notes.txt", "x");
    writeFile(root_ + "/DUPONT/lettre.pdf", "x");
    EXPECT_EQ(filing::lister_clients_existants(), QStringList({"Alpha", "DUPONT", "Du_pont", "PDF", "alpha", "beta"}));
    EXPECT_EQ(filing::lister_dossiers_client("DUPONT"), QStringList({"Bail", "Vente", "orig"}));
    EXPECT_EQ(filing::lister_dossiers_client(" Du/pont "), QStringList({"X"}));
    EXPECT_TRUE(filing::lister_dossiers_client("").isEmpty());
    EXPECT_TRUE(filing::lister_dossiers_client("Absent").isEmpty());
    core::appState().dossier_racine_pj = home() + "/missing";
    EXPECT_TRUE(filing::lister_clients_existants().isEmpty());
}

TEST_F(FoldersTest, SenderMemoryForms)
{
    EXPECT_EQ(filing::_clients_map_path(), configDir() + "/clients_map.json");
    // Missing, unparseable and non-object files read as empty.
    EXPECT_TRUE(filing::load_clients_map().empty());
    for (const QByteArray& bad : {QByteArray("{oops"), QByteArray("[1,2]"), QByteArray("\"texte\"")}) {
        writeFile(filing::_clients_map_path(), bad);
        EXPECT_TRUE(filing::load_clients_map().empty()) << bad.constData();
    }
    writeFile(filing::_clients_map_path(),
              R"({"a@x.fr": {"client": "DUPONT", "dossier": "Bail"}, "b@x.fr": "Ancien dossier", "c@x.fr": 12})");
    const auto map = filing::load_clients_map();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a@x.fr").client, "DUPONT");
    EXPECT_EQ(map.at("a@x.fr").dossier, "Bail");
    EXPECT_FALSE(map.at("a@x.fr").legacy);
    EXPECT_TRUE(map.at("b@x.fr").legacy);
    EXPECT_EQ(map.at("b@x.fr").dossier, "Ancien dossier");

    // Remembering replaces one entry and keeps every other as it was.
    filing::remember_sender("b@x.fr", "Société Générale", "Prêt");
    const QString text = mapText();
    EXPECT_TRUE(text.contains(QStringLiteral("\"Société Générale\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n  \"a@x.fr\": {\n    \"client\": \"DUPONT\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"c@x.fr\": 12")));
    const auto after = filing::load_clients_map();
    EXPECT_FALSE(after.at("b@x.fr").legacy);
    EXPECT_EQ(after.at("b@x.fr").client, "Société Générale");
    EXPECT_EQ(after.at("a@x.fr").dossier, "Bail");

    // save_clients_map writes both forms back.
    filing::save_clients_map(map);
    const auto again = filing::load_clients_map();
    EXPECT_TRUE(again.at("b@x.fr").legacy);
    EXPECT_EQ(again.at("a@x.fr").client, "DUPONT");
}

TEST_F(FoldersTest, MemoryInTheConfigurationFolderWithoutBaseFolder)
{
    env_.set("BRIEVON_BASE", "  ");
    EXPECT_EQ(filing::_clients_map_path(), home() + "/.config/brievon/clients_map.json");
}

TEST_F(FoldersTest, NoMainFolderResolvesToNothingWithoutDialog)
{
    test::ScriptedDialogs dialogs;
    dialogs.strict();
    core::appState().dossier_racine_pj.clear();
    EXPECT_EQ(filing::resoudre_dossier_client(mailFrom("a@x.fr"), nullptr), "");
    EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(FoldersTest, RememberedSenderWithVanishedCase)
{
    mk("DUPONT/Vente");
    filing::remember_sender("jean@x.fr", "DUPONT", "Bail");
    test::ScriptedDialogs dialogs;
    dialogs.answerExec(confirmWith([](filing::ClassificationDialog* c) {
        EXPECT_EQ(c->clientValue(), "DUPONT");
        EXPECT_EQ(c->dossierValue(), "Vente");
        EXPECT_TRUE(c->rememberChecked());
    }));
    EXPECT_EQ(filing::resoudre_dossier_client(mailFrom("Jean <JEAN@x.fr>"), nullptr), root_ + "/DUPONT/Vente");
    EXPECT_EQ(filing::load_clients_map().at("jean@x.fr").dossier, "Vente");
    EXPECT_EQ(dialogs.callsOf("exec").at(0).title, "📁 Classement cabinet");
}

TEST_F(FoldersTest, OlderTextEntryMustBeReplacedByARealClient)
{
    mk("DUPONT/Bail");
    writeFile(filing::_clients_map_path(), R"({"jean@x.fr": "Bail"})");
    test::ScriptedDialogs dialogs;
    dialogs.answerExec(confirmWith([](filing::ClassificationDialog* c) { EXPECT_EQ(c->clientValue(), "INCONNU"); }));
    EXPECT_EQ(filing::resoudre_dossier_client(mailFrom("jean@x.fr"), nullptr), "");
    ASSERT_EQ(dialogs.callsOf("info").size(), 1u);
    EXPECT_EQ(dialogs.callsOf("info")[0].title, "Dossier client");
    EXPECT_EQ(dialogs.callsOf("info")[0].text, kRefused);
    EXPECT_TRUE(filing::load_clients_map().at("jean@x.fr").legacy);

    // Picking the real client rewrites the entry in the current form.
    dialogs.clear();
    dialogs.answerExec(confirmWith([](filing::ClassificationDialog* c) { c->chooseClient("DUPONT"); }));
    EXPECT_EQ(filing::resoudre_dossier_client(mailFrom("jean@x.fr"), nullptr), root_ + "/DUPONT/Bail");
    const auto e = filing::load_clients_map().at("jean@x.fr");
    EXPECT_FALSE(e.legacy);
    EXPECT_EQ(e.client, "DUPONT");
}

TEST_F(FoldersTest, ClientFolderServesWhenCaseIsEmptyOrTheClient)
{
    mk("DUPONT");
    struct Case {
        QString dossier;
        bool makeFolder;
    } cases[] = {{"", false}, {"DUPONT", true}};
    for (const auto& c : cases) {
        if (c.makeFolder)
            mk("DUPONT/" + c.dossier);
        test::ScriptedDialogs dialogs;
        dialogs.answerExec(confirmWith([&](filing::ClassificationDialog* d) {
            d->chooseClient("DUPONT");
            d->chooseDossier(c.dossier);
        }));
        EXPECT_EQ(filing::resoudre_dossier_client(mailFrom("x@y.fr"), nullptr), root_ + "/DUPONT") << c.dossier.toStdString();
    }
}

TEST_F(FoldersTest, PlaceholderNamesAreRefused)
{
    struct Case {
        QString client, dossier;
        bool refused;
    } cases[] = {
        {"Untitled", "", true},     {"DUPONT", "UNTITLED", true}, {" noname ", "", true},
        {"DUPONT", "Sans Titre", true}, {"(Sans nom)", "Bail", true}, {"sans_titre", "", true},
        {"DUPONT", "", false},      {"..", "", true},             {"DUPONT", "..", true},
        {"DUPONT", "Bail", false},
    };
    for (const auto& c : cases) {
        test::ScriptedDialogs dialogs;
        dialogs.answerExec([&](QDialog* d) {
            auto* dlg = qobject_cast<filing::ClassificationDialog*>(d);
            dlg->chooseClient(c.client);
            dlg->chooseDossier(c.dossier);
            dlg->okButton()->click();
            return static_cast<QDialog*>(dlg)->result();
        });
        const QString got = filing::resoudre_dossier_client(mailFrom("x@y.fr"), nullptr);
        EXPECT_EQ(got.isEmpty(), c.refused) << c.client.toStdString() << " / " << c.dossier.toStdString();
        EXPECT_EQ(dialogs.callsOf("info").size(), c.refused ? 1u : 0u);
        if (!c.refused) {
            EXPECT_TRUE(got.startsWith(root_ + "/DUPONT")) << got.toStdString();
        }
    }
}

TEST_F(FoldersTest, CancelledDialogEndsWithTheSameMessage)
{
    test::ScriptedDialogs dialogs;
    dialogs.answerExec([](QDialog* d) {
        static_cast<filing::ClassificationDialog*>(d)->cancelButton()->click();
        return d->result();
    });
    EXPECT_EQ(filing::resoudre_dossier_client(mailFrom("x@y.fr"), nullptr), "");
    EXPECT_EQ(dialogs.callsOf("info").at(0).text, kRefused);
    EXPECT_FALSE(QFile::exists(filing::_clients_map_path()));
}

TEST_F(FoldersTest, SenderWithoutAddressIsNeverRemembered)
{
    test::ScriptedDialogs dialogs;
    dialogs.answerExec(confirmWith([](filing::ClassificationDialog* c) {
        EXPECT_FALSE(c->rememberChecked());
        EXPECT_EQ(c->clientValue(), "Jean Dupont");
        c->rememberBox()->setChecked(true);
    }));
    EXPECT_EQ(filing::resoudre_dossier_client(mailFrom("Jean Dupont"), nullptr), root_ + "/Jean Dupont");
    EXPECT_FALSE(QFile::exists(filing::_clients_map_path()));
}

TEST_F(FoldersTest, UntickedRememberStoresNothing)
{
    mk("DUPONT");
    test::ScriptedDialogs dialogs;
    dialogs.answerExec(confirmWith([](filing::ClassificationDialog* c) {
        c->chooseClient("DUPONT");
        c->rememberBox()->setChecked(false);
    }));
    EXPECT_EQ(filing::resoudre_dossier_client(mailFrom("a@b.fr"), nullptr), root_ + "/DUPONT");
    EXPECT_TRUE(filing::load_clients_map().empty());
}

TEST_F(FoldersTest, EmptyMainFolderAndNamelessSenderGiveNouveauClient)
{
    test::ScriptedDialogs dialogs;
    dialogs.answerExec(confirmWith([](filing::ClassificationDialog* c) {
        EXPECT_EQ(c->clientValue(), "Nouveau client");
        EXPECT_EQ(c->clientEntries(), QStringList({"Nouveau client"}));
    }));
    EXPECT_EQ(filing::resoudre_dossier_client(mailFrom("<a@b.fr>"), nullptr), root_ + "/Nouveau client");
    EXPECT_EQ(filing::load_clients_map().at("a@b.fr").client, "Nouveau client");
}

TEST_F(FoldersTest, ChoosingTheMainFolder)
{
    app::register_filing_actions(nullptr);
    ASSERT_TRUE(core::actions().has(core::action::choisir_dossier_racine_pj));
    {
        test::ScriptedDialogs dialogs;
        dialogs.answerFolder(std::nullopt);
        core::actions().trigger(core::action::choisir_dossier_racine_pj);
        EXPECT_EQ(core::appState().dossier_racine_pj, root_);
        EXPECT_TRUE(dialogs.callsOf("info").empty());
        EXPECT_EQ(dialogs.callsOf("folder").at(0).title, "Choisir le dossier principal du cabinet");
    }
    const QString chosen = home() + "/Autre cabinet";
    QDir().mkpath(chosen);
    test::ScriptedDialogs dialogs;
    dialogs.answerFolder(chosen);
    core::actions().trigger(core::action::choisir_dossier_racine_pj);
    EXPECT_EQ(core::appState().dossier_racine_pj, chosen);
    EXPECT_EQ(core::_load_user_config().value("dossier_racine_pj").toString(), chosen);
    ASSERT_EQ(dialogs.callsOf("info").size(), 1u);
    EXPECT_EQ(dialogs.callsOf("info")[0].title, "Dossier principal cabinet");
    EXPECT_EQ(dialogs.callsOf("info")[0].text, "Dossier principal enregistré :\n" + chosen);
    EXPECT_EQ(core::appState().var_statut.get(), "📂 Dossier principal cabinet : " + chosen);
}

}  // namespace
