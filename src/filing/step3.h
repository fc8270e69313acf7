#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "core/files.h"
#include "mail/mail_record.h"

class QWidget;

namespace brv::filing {

// What step 3 did for one mail whose record it writes (the filed mail, or each checked
// mail of a filing of several).
struct Step3Mail {
    QString id;                 // the mail's id
    QString mailPdf, mailEml;   // its mail text page and raw message in mail_source (written now or already there)
    QStringList inOrig;         // the ORIG names of its ticked attachments (copied now or identical)
    bool complete = true;       // its text page and every ticked attachment of it reached the case folder
};

// Result of step 3: what reached ORIG and the case folder; on any stop, empty lists and
// an empty folder (a stop after the mail text page was written keeps mailPdf, mailEml
// and failures).
struct Step3Result {
    QStringList names;            // written into ORIG now, in attachment order
    QStringList alreadyPresent;   // ORIG files identical to a ticked attachment, not copied again
    QStringList inOrig;           // both, in attachment order (what step 4 converts)
    QString dossier;
    // The filed mail's paths in mail_source ("mail.pdf", "mail.eml"; numbered when taken),
    // or empty; mailPdfExisted: an identical page was already there and was not written again.
    QString mailPdf;
    QString mailEml;
    bool mailPdfExisted = false;
    // The containers kept as received beside them (winmail.dat), paths in mail_source.
    QStringList mailContainers;
    // What did not reach the case folder, one French line each ("PJ #2 (scan.jpg) : ...",
    // "mail.pdf : ..."), and how many ticked attachments are not in ORIG.
    QStringList failures;
    // What the summary adds beside ("PJ #3 (vide.txt) : fichier vide (0 octet), ...").
    QStringList notes;
    int notStored = 0;
    // Ticked containers stored as received whose files could not all be read (a damaged
    // winmail.dat): each is also one line of failures ("winmail.dat illisible : ...").
    int unreadable = 0;
    bool mailTextFailed = false;
    // Per mail whose record this filing writes, the filed mail first.
    std::vector<Step3Mail> mails;
    // The case folder's lock, held from step 3 to the end of step 4: the caller releases it
    // (drops the result) once step 4 is done.
    std::shared_ptr<core::LockFile> caseLock;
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
// attachment identical to a file already in ORIG is not copied again (unless the user
// typed its name), nor is a mail text page identical to one in mail_source. The main
// folder must be there (it is never created); the case folder's lock is taken (waiting for
// another filing of the same case) and held in the result. Leftovers of interrupted writes
// in ORIG, PDF and mail_source are removed. Shows its own "Étape 3" boxes; no success
// summary. UI thread.
Step3Result etape3_copie_pj(const mail::MailRecord& mail, const std::vector<mail::AttachmentRecord>& attachments,
                            bool mailTextPage, QWidget* parent = nullptr);

// Step 3 of a filing of several checked mails of one sender: the case folder is resolved
// from primary's sender, each of mails gets its own mail text page (and raw message where
// the single filing keeps one) under its own name in mail_source, and the attachments
// (carrying _source_mail) are stored as above.
Step3Result etape3_copie_pj_multi(const mail::MailRecord& primary, const std::vector<mail::MailRecord>& mails,
                                  const std::vector<mail::AttachmentRecord>& attachments, QWidget* parent = nullptr);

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
