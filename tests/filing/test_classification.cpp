#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "filing/classification_dialog.h"
#include "filing/folders.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using filing::ClassificationDialog;

namespace {

class ClassificationTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        test::PrivateHomeTest::SetUp();
        root_ = home() + QStringLiteral("/Cabinet");
        QDir().mkpath(root_);
        core::appState().dossier_racine_pj = root_;
    }
    void mk(const QString& rel) { QDir().mkpath(root_ + QLatin1Char('/') + rel); }
    QString root_;
};

TEST_F(ClassificationTest, SenderNameAndClientSuggestion)
{
    struct Case {
        QString from, name, suggestion;
    } cases[] = {
        {"\"Dupont, Jean\" <J.Dupont@Cabinet.FR>", "Dupont, Jean", "Dupont_ Jean"},
        {"Élodie Martin-Roy <e@m.fr>", "Élodie Martin-Roy", "_lodie Martin-Roy"},
        {"bob@exemple.org", "bob@exemple.org", "bob_exemple.org"},
        {"<a@b.fr>", "", ""},
        {"", "", ""},
        {"  \"  SCI Les Pins  \"  <x@y.fr>", "SCI Les Pins", "SCI Les Pins"},
        {QString(50, QLatin1Char('A')) + " <a@b.c>", QString(50, QLatin1Char('A')), QString(40, QLatin1Char('A'))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassificationDialog::senderName(c.from), c.name) << c.from.toStdString();
        EXPECT_EQ(ClassificationDialog::clientSuggestion(c.from), c.suggestion) << c.from.toStdString();
    }
}

TEST_F(ClassificationTest, WindowLayout)
{
    ClassificationDialog d(nullptr, "a@b.fr", "Jean <a@b.fr>", {}, {});
    EXPECT_EQ(d.windowTitle(), "📁 Classement cabinet");
    EXPECT_EQ(d.size(), QSize(900, 650));
    EXPECT_EQ(d.minimumSize(), QSize(800, 550));
    EXPECT_EQ(d.newClientButton()->text(), "➕ Nouveau client");
    EXPECT_EQ(d.newDossierButton()->text(), "➕ Nouveau dossier");
    EXPECT_EQ(d.rememberBox()->text(), "Mémoriser pour cet expéditeur");
    EXPECT_EQ(d.okButton()->text(), "OK");
    EXPECT_EQ(d.cancelButton()->text(), "Annuler");
    EXPECT_FALSE(d.dossierBox()->isEditable());
    EXPECT_TRUE(d.rememberChecked());
}

TEST_F(ClassificationTest, InitialClientChoice)
{
    // Pre-filled (cleaned) client first, even without its folder.
    {
        ClassificationDialog d(nullptr, "a@b.fr", "Jean <a@b.fr>", "  Du/pont ", {});
        EXPECT_EQ(d.clientValue(), "Du_pont");
        EXPECT_EQ(d.clientEntries(), QStringList({"Du_pont"}));
    }
    // Then the suggestion when there are no clients.
    {
        ClassificationDialog d(nullptr, "a@b.fr", "\"Dupont, Jean\" <a@b.fr>", {}, {});
        EXPECT_EQ(d.clientValue(), "Dupont_ Jean");
    }
    // A sender never seen: the suggestion from its name, never another client's folder.
    mk("beta");
    mk("Alpha");
    {
        ClassificationDialog d(nullptr, "a@b.fr", "\"Dupont, Jean\" <a@b.fr>", {}, {});
        EXPECT_EQ(d.clientValue(), "Dupont_ Jean");
        EXPECT_EQ(d.clientEntries(), QStringList({"Dupont_ Jean", "Alpha", "beta"}));
        EXPECT_EQ(d.dossierValue(), "");
    }
    // Without a display name: "Nouveau client", beside the existing clients.
    {
        ClassificationDialog d(nullptr, "a@b.fr", "<a@b.fr>", {}, {});
        EXPECT_EQ(d.clientValue(), "Nouveau client");
        EXPECT_EQ(d.clientEntries(), QStringList({"Nouveau client", "Alpha", "beta"}));
    }
    // A remembered client whose folder is gone stays shown beside the existing ones.
    {
        ClassificationDialog d(nullptr, "a@b.fr", "x <a@b.fr>", "DUPONT", "Bail");
        EXPECT_EQ(d.clientValue(), "DUPONT");
        EXPECT_EQ(d.clientMenu()->currentText(), "DUPONT");
        EXPECT_EQ(d.dossierValue(), "");
    }
}

TEST_F(ClassificationTest, CaseListFollowsTheClient)
{
    for (const char* p : {"DUPONT/Bail", "DUPONT/Vente", "DUPONT/PDF", "DUPONT/mail_source", "DUPONT/ORIG", "MARTIN/Divorce"})
        mk(QString::fromLatin1(p));
    ClassificationDialog d(nullptr, "a@b.fr", "x <a@b.fr>", "DUPONT", "Vente");
    EXPECT_EQ(d.dossierEntries(), QStringList({"Bail", "Vente"}));
    EXPECT_EQ(d.dossierValue(), "Vente");
    EXPECT_EQ(d.dossierBox()->currentText(), "Vente");

    // Through the menu, as the user does.
    d.clientMenu()->setCurrentIndex(d.clientMenu()->findText("MARTIN"));
    Q_EMIT d.clientMenu()->activated(d.clientMenu()->currentIndex());
    EXPECT_EQ(d.clientValue(), "MARTIN");
    EXPECT_EQ(d.dossierEntries(), QStringList({"Divorce"}));
    EXPECT_EQ(d.dossierValue(), "Divorce");
    d.chooseClient("DUPONT");
    EXPECT_EQ(d.dossierValue(), "Bail");  // "Divorce" is not a case of DUPONT
    Q_EMIT d.dossierBox()->activated(1);
    EXPECT_EQ(d.dossierValue(), "Vente");
}

TEST_F(ClassificationTest, NewClientAndNewCase)
{
    mk("Alpha");
    test::ScriptedDialogs dialogs;
    dialogs.answerText(QStringLiteral("  Martin /  Fils  ")).answerText(QStringLiteral("Vente:2026"));
    ClassificationDialog d(nullptr, "a@b.fr", "\"Martin, Paul\" <a@b.fr>", {}, {});
    d.newClientButton()->click();
    auto texts = dialogs.callsOf("text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].title, "Nouveau client");
    EXPECT_EQ(texts[0].text, "Nom du client :");
    EXPECT_TRUE(QDir(root_ + "/Martin _ Fils").exists());
    EXPECT_EQ(d.clientValue(), "Martin _ Fils");
    EXPECT_EQ(d.clientEntries(), QStringList({"Alpha", "Martin _ Fils"}));
    EXPECT_EQ(d.dossierValue(), "");

    d.newDossierButton()->click();
    texts = dialogs.callsOf("text");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].title, "Nouveau dossier");
    EXPECT_EQ(texts[1].text, "Nom du dossier :");
    EXPECT_TRUE(QDir(root_ + "/Martin _ Fils/Vente_2026").exists());
    EXPECT_EQ(d.dossierValue(), "Vente_2026");
    EXPECT_EQ(d.dossierBox()->currentText(), "Vente_2026");

    d.okButton()->click();
    EXPECT_EQ(d.QDialog::result(), QDialog::Accepted);
    const auto r = d.classification();
    EXPECT_EQ(r.client, "Martin _ Fils");
    EXPECT_EQ(r.dossier, "Vente_2026");
    EXPECT_TRUE(r.remember);
}

TEST_F(ClassificationTest, CancelledOrEmptyPromptsChangeNothing)
{
    mk("Alpha");
    test::ScriptedDialogs dialogs;
    dialogs.answerText(std::nullopt).answerText(QStringLiteral("   ")).answerText(std::nullopt);
    ClassificationDialog d(nullptr, {}, "Jean", {}, {});
    d.newClientButton()->click();
    d.newClientButton()->click();
    d.newDossierButton()->click();
    EXPECT_EQ(d.clientValue(), "Jean");
    EXPECT_EQ(QDir(root_).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Alpha"}));
    EXPECT_TRUE(QDir(root_ + "/Alpha").entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(dialogs.callsOf("text").at(0).text, "Nom du client :");
}

TEST_F(ClassificationTest, DotNamesCreateNothingOutsideTheMainFolder)
{
    test::ScriptedDialogs dialogs;
    dialogs.answerText(QStringLiteral("X")).answerText(QStringLiteral(".."));
    ClassificationDialog d(nullptr, "a@b.fr", "\"..\" <a@b.fr>", {}, {});
    EXPECT_EQ(d.clientValue(), "..");  // the suggestion, refused later by the resolution
    d.newDossierButton()->click();
    EXPECT_FALSE(QDir(home() + "/X").exists());
    d.newClientButton()->click();
    EXPECT_TRUE(QDir(root_).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ClassificationTest, OkNeedsAClient)
{
    test::ScriptedDialogs dialogs;
    ClassificationDialog d(nullptr, {}, "Jean", {}, {});
    d.chooseClient("   ");
    d.okButton()->click();
    ASSERT_EQ(dialogs.callsOf("info").size(), 1u);
    EXPECT_EQ(dialogs.callsOf("info")[0].title, "Classement");
    EXPECT_EQ(dialogs.callsOf("info")[0].text, "Choisis ou crée un client.");
    EXPECT_NE(d.QDialog::result(), QDialog::Accepted);
}

TEST_F(ClassificationTest, PopupResultForOkAndCancel)
{
    mk("DUPONT/Bail");
    test::ScriptedDialogs dialogs;
    dialogs.answerExec([](QDialog* d) {
        static_cast<ClassificationDialog*>(d)->okButton()->click();
        return d->result();
    });
    auto r = filing::popup_classement_cabinet(nullptr, "a@b.fr", "x <a@b.fr>", "DUPONT", "Bail");
    EXPECT_TRUE(r.confirmed);
    EXPECT_EQ(r.client, "DUPONT");
    EXPECT_EQ(r.dossier, "Bail");
    EXPECT_TRUE(r.remember);

    dialogs.answerExec([](QDialog* d) {
        d->reject();
        return d->result();
    });
    r = filing::popup_classement_cabinet(nullptr, "a@b.fr", "x <a@b.fr>", "DUPONT", "Bail");
    EXPECT_FALSE(r.confirmed);
    EXPECT_EQ(r.client, "");
    EXPECT_EQ(r.dossier, "");
    EXPECT_FALSE(r.remember);
}

}  // namespace
