#pragma once
// A firm's main folder with the case DUPONT / Bail, for the filing step tests.
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <optional>
#include <vector>

#include "core/app_state.h"
#include "filing/classification_dialog.h"
#include "filing/step3.h"
#include "mail/mail_source.h"
#include "mail/mail_record.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

namespace brv::test {

inline mail::AttachmentRecord att(const QString& name, std::optional<QByteArray> data, const QString& mime = {})
{
    mail::AttachmentRecord a;
    a.filename = name;
    a.data = std::move(data);
    if (!mime.isEmpty())
        a.mimeType = mime;
    return a;
}

class CaseFolderTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        root_ = home() + QStringLiteral("/Cabinet");
        QDir().mkpath(root_ + QStringLiteral("/DUPONT/Bail"));
        core::appState().dossier_racine_pj = root_;
    }
    void TearDown() override
    {
        mail::set_mail_source({});
        PrivateHomeTest::TearDown();
    }
    // The classification dialog confirms DUPONT / Bail.
    void classifyTo(ScriptedDialogs& d, const QString& client = QStringLiteral("DUPONT"),
                    const QString& dossier = QStringLiteral("Bail"))
    {
        d.answerExec([client, dossier](QDialog* dlg) {
            auto* c = static_cast<filing::ClassificationDialog*>(dlg);
            c->chooseClient(client);
            c->chooseDossier(dossier);
            c->okButton()->click();
            return dlg->result();
        });
    }
    static mail::MailRecord mailWith(std::vector<mail::AttachmentRecord> atts, const QString& id = QStringLiteral("42"))
    {
        mail::MailRecord m;
        m.id = id;
        m.from = QStringLiteral("Jean Dupont <jean@dupont.fr>");
        m.subject = QStringLiteral("Bail commercial");
        m.date = QStringLiteral("Mon, 14 Dec 2026 10:00:00 +0100");
        m.body = QStringLiteral("Bonjour,\n\nVoici les pièces.");
        m.attachments = std::move(atts);
        return m;
    }
    QString caseDir() const { return root_ + QStringLiteral("/DUPONT/Bail"); }
    QStringList orig() const { return QDir(caseDir() + "/ORIG").entryList(QDir::Files, QDir::Name); }
    QString root_;
};

}  // namespace brv::test
