#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "mail/mail_record.h"

class QWidget;

namespace brv::filing {

// Result of step 3: what reached ORIG and the case folder; on any stop, empty lists and
// an empty folder.
struct Step3Result {
    QStringList names;            // written into ORIG now, in attachment order
    QStringList alreadyPresent;   // ORIG files identical to a ticked attachment, not copied again
    QStringList inOrig;           // both, in attachment order (what step 4 converts)
    QString dossier;
    // Paths written into mail_source ("mail.pdf", "mail.eml"; numbered when taken), or empty.
    QString mailPdf;
    QString mailEml;
    // The containers kept as received beside them (winmail.dat), paths in mail_source.
    QStringList mailContainers;
    // What did not reach the case folder, one French line each ("PJ #2 (scan.jpg) : ...",
    // "mail.pdf : ..."), and how many ticked attachments are not in ORIG.
    QStringList failures;
    int notStored = 0;
    // Ticked containers stored as received whose files could not all be read (a damaged
    // winmail.dat): each is also one line of failures ("winmail.dat illisible : ...").
    int unreadable = 0;
    bool mailTextFailed = false;
    bool stopped() const { return dossier.isEmpty(); }
    // Every ticked attachment is in ORIG, readable, and the wanted mail text was written.
    bool complete() const { return !stopped() && notStored == 0 && unreadable == 0 && !mailTextFailed; }
};

// Step 3 of filing: resolves the case folder (classification dialog), creates ORIG/PDF
// when there is anything to file, writes mail_source/mail.pdf (and mail.eml for a
// Microsoft mail, and each winmail.dat whose files are among the attachments, as
// received) when mailTextPage is set, and stores each attachment in ORIG under a
// clean name whose extension follows its content, with the bytes as received (an image
// is turned upright only when its orientation asks for it and it decodes completely). An
// attachment identical to a file already in ORIG is not copied again. Shows its own
// "Étape 3" boxes; no success summary. UI thread.
Step3Result etape3_copie_pj(const mail::MailRecord& mail, const std::vector<mail::AttachmentRecord>& attachments,
                            bool mailTextPage, QWidget* parent = nullptr);

// Why a mail too large to be read (MailRecord::too_large) cannot be filed: step 3 shows it
// in an error box and files nothing.
QString too_large_text(const mail::MailRecord& mail);

// Step 3 into a case folder settled beforehand (absolute path, created as needed), with
// no classification dialog: the command line's filing.
Step3Result etape3_copie_pj_dans(const QString& dossier, const mail::MailRecord& mail,
                                 const std::vector<mail::AttachmentRecord>& attachments, bool mailTextPage,
                                 QWidget* parent = nullptr);

// Header values and texts of the mail text page.
struct MailTextPage {
    QString from, to, cc, date, subject;
    QString body;                 // already cleaned
    QStringList attachmentNames;  // already reduced to file names, empties skipped
};
// Lines of the page, in order, each within 481.89 points and 180 characters (measured with
// Helvetica 12's widths, which the PDF font Liberation Sans has, over 481.89 points).
QStringList mail_text_page_lines(const MailTextPage& page);
// Writes the page to path (A4, the PDF fonts at 12 pt, any script, 2 cm margins, 14 pt lines).
// Throws engines::PdfWriterError / core::UserError on failure.
void write_mail_text_page(const MailTextPage& page, const QString& path);

// Step 3 gets raw Microsoft messages and attachment bytes from mail::mail_source().

}  // namespace brv::filing
