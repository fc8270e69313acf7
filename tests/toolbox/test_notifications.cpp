// ctest-resource-lock: notifications
// Desktop notifications at the end of long work, against a small notification service on
// the test session bus: sent when no window of the program is active, never when one is,
// nothing without a service.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/notify.h"
#include "filing/step5.h"
#include "filing/test_step5_pages.h"
#include "support/fake_notifications.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolbox/searchable.h"

using namespace brv;

namespace {

class NotificationsTest : public test::PrivateHomeTest {
protected:
    static void spin(int ms) { test::spinEvents(ms); }
    static bool activate(QWidget* w) { return test::activateWindowFor(w); }
};

TEST_F(NotificationsTest, OnlyWhenNoWindowIsActiveAndAServiceListens)
{
    // No service on the bus: nothing is sent, nothing shows.
    test::ScriptedDialogs d;
    d.strict();
    EXPECT_FALSE(core::send_desktop_notification("OCR terminé", "Dossier : /srv/sans-service"));

    test::FakeNotifications fake;
    ASSERT_TRUE(fake.registered());
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_TRUE(core::notify_when_inactive("OCR terminé", "Dossier : /srv/Cabinet/OCR"));
    ASSERT_TRUE(fake.waitFor("/srv/Cabinet/OCR"));
    const auto note = fake.notesWith("/srv/Cabinet/OCR").front();
    EXPECT_EQ(note.app, "Brievon");
    EXPECT_EQ(note.summary, "OCR terminé");
    EXPECT_EQ(note.icon, "fr.brievon.Brievon");
    EXPECT_EQ(note.hints.value("desktop-entry").toString(), "fr.brievon.Brievon");

    // The user is in the program: no notification.
    QWidget window;
    ASSERT_TRUE(activate(&window));
    EXPECT_FALSE(core::notify_when_inactive("OCR terminé", "Dossier : /srv/actif"));
    spin(300);
    EXPECT_TRUE(fake.notesWith("/srv/actif").empty());
    EXPECT_TRUE(d.calls().empty());
}

TEST_F(NotificationsTest, CaseOcrAndSearchableCopyEndingInTheBackgroundAreNotified)
{
    test::FakeNotifications fake;
    ASSERT_TRUE(fake.registered());
    const QString pdfDir = tmp() + "/Client/Affaire/PDF";
    QDir().mkpath(pdfDir);
    writeFile(pdfDir + "/Scan.pdf", test::scanPdf({{QStringLiteral("Courrier TANGO reçu")}}, tmp()));
    QWidget root;
    core::appState().rootWindow = &root;
    QApplication::setActiveWindow(nullptr);

    test::ScriptedDialogs d;
    filing::etape5_ocr_pdfs(pdfDir);
    ASSERT_TRUE(filing::etape5::wait_idle(120000));
    const QString ocrDir = QDir::toNativeSeparators(QDir::cleanPath(tmp() + "/Client/Affaire/OCR"));
    ASSERT_TRUE(fake.waitFor(ocrDir)) << "no notification naming " << ocrDir.toStdString();
    EXPECT_EQ(fake.notesWith(ocrDir).front().summary, "OCR terminé");
    EXPECT_EQ(fake.notesWith(ocrDir).front().body, "1 document(s) OCRisé(s)\nDossier : " + ocrDir);

    // The searchable copy: the progress window closes before the end is told.
    const QString src = writeFile(tmp() + "/courrier.pdf", test::scanPdf({{QStringLiteral("Courrier LIMA")}}, tmp()));
    d.answerFile(src);
    QApplication::setActiveWindow(nullptr);
    toolbox::pdf_cherchable();
    const QString copy = QDir(tmp()).filePath("courrier_CHERCHABLE.pdf");
    ASSERT_TRUE(fake.waitFor(copy));
    EXPECT_EQ(fake.notesWith(copy).front().summary, "PDF cherchable créé");
    core::appState().rootWindow = nullptr;
}

}  // namespace
