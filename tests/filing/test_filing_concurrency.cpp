// Two filings at once: the same mail filed by two commands at the same moment (two
// windows, a script beside the window), twenty times, while two more commands file another
// mail from the same home. No copy is made twice in ORIG, PDF, mail_source or OCR, and no
// filed mark is lost.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

#include "core/config.h"
#include "filing/filed_marks.h"
#include "mail/mail_backend.h"
#include "mail/secrets_store.h"
#include "core/app_state.h"
#include "support/dovecot.h"
#include "support/fixtures.h"
#include "support/mail_fixtures.h"
#include "support/pdf_fixtures.h"

using namespace brv;

namespace {

constexpr int kRounds = 20;

QByteArray message(int n)
{
    return test::multipartMail(QStringLiteral("Jean Dupont <jean@dupont.test>"), QStringLiteral("Envoi %1").arg(n),
                               {{"contrat.pdf", "application/pdf", test::makeTextPdf(QStringLiteral("Contrat %1 ").arg(n), 1)},
                                {"note.txt", "text/plain", "Note " + QByteArray::number(n) + "\n"}},
                               100 + n);
}

class ConcurrencyTest : public test::PrivateHomeTest {};

TEST_F(ConcurrencyTest, TwentyDoubleFilingsGiveNoDuplicateAndLoseNoMark)
{
    QString why;
    if (!test::Dovecot::available(&why))
        GTEST_SKIP() << why.toStdString();
    test::DovecotOptions o;
    for (int n = 0; n < 2 * kRounds; ++n)
        o.messages.push_back({QStringLiteral("%1.eml").arg(n + 1), message(n)});
    test::Dovecot server(o);
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    const QString root = home() + "/Cabinet";
    QDir().mkpath(root);
    core::_save_user_config(test::imapFilingConfig(server, root));
    core::appState().MAIL_PROVIDER = "imap";
    test::storeImapPassword(server);
    std::map<QString, mail::MailRecord> bySubject;
    std::optional<QString> token;
    do {
        const mail::MailPage page = mail::get_last_emails(20, token);
        for (const auto& m : page.mails)
            bySubject[m.subject] = m;
        token = page.next_page_token;
    } while (token && bySubject.size() < size_t(2 * kRounds));
    ASSERT_EQ(bySubject.size(), size_t(2 * kRounds));

    for (int round = 0; round < kRounds; ++round) {
        const QString a = bySubject.at(QStringLiteral("Envoi %1").arg(round)).id;
        const QString b = bySubject.at(QStringLiteral("Envoi %1").arg(kRounds + round)).id;
        // The same mail twice at the same moment (with the OCR), and another mail twice.
        const std::vector<QStringList> runs{
            {"file", a, "--client", "DUPONT", "--case", QStringLiteral("R%1").arg(round)},
            {"file", a, "--client", "DUPONT", "--case", QStringLiteral("R%1").arg(round)},
            {"file", b, "--client", "MARTIN", "--case", QStringLiteral("S%1").arg(round), "--no-ocr"},
            {"file", b, "--client", "MARTIN", "--case", QStringLiteral("S%1").arg(round), "--no-ocr"},
        };
        std::vector<std::unique_ptr<QProcess>> procs;
        for (const QStringList& args : runs) {
            procs.push_back(std::make_unique<QProcess>());
            procs.back()->start(QStringLiteral(BRIEVON_CLI_PATH), args);
        }
        for (auto& p : procs) {
            ASSERT_TRUE(p->waitForFinished(240000));
            EXPECT_EQ(p->exitCode(), 0) << "round " << round << ": " << p->readAllStandardError().toStdString();
        }
        auto listing = [](const QString& dir) {
            QStringList l = QDir(dir).entryList(QDir::Files);
            l.sort();
            return l;
        };
        for (const QString& dossier : {root + QStringLiteral("/DUPONT/R%1").arg(round), root + QStringLiteral("/MARTIN/S%1").arg(round)}) {
            EXPECT_EQ(listing(dossier + "/ORIG"), (QStringList{"contrat.pdf", "note.txt"})) << dossier.toStdString();
            EXPECT_EQ(listing(dossier + "/PDF"), (QStringList{"contrat.pdf", "note.pdf"})) << dossier.toStdString();
            EXPECT_EQ(listing(dossier + "/mail_source"), QStringList{"mail.pdf"}) << dossier.toStdString();
        }
        EXPECT_EQ(listing(root + QStringLiteral("/DUPONT/R%1/OCR").arg(round)),
                  (QStringList{"OCR_FUSION.txt", "contrat_OCR.pdf", "contrat_OCR.txt", "note_OCR.pdf", "note_OCR.txt"}))
            << "round " << round;
    }
    // Every mail filed, every mark kept.
    const QSet<QString> marks = filing::_get_pj_ranged_set();
    for (const auto& [subject, m] : bySubject)
        EXPECT_TRUE(marks.contains(filing::_mail_unique_id(m))) << subject.toStdString();
    EXPECT_EQ(marks.size(), 2 * kRounds);
}

}  // namespace
