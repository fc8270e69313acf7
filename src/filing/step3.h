#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "mail/mail_record.h"

class QWidget;

namespace brv::filing {

// Result of step 3: the names written into ORIG (in attachment order) and the case
// folder; on any stop, an empty list and an empty folder.
struct Step3Result {
    QStringList names;
    QString dossier;
    // Paths written into mail_source ("mail.pdf", "mail.eml"; numbered when taken), or empty.
    QString mailPdf;
    QString mailEml;
    bool stopped() const { return dossier.isEmpty(); }
};

// Step 3 of filing: resolves the case folder (classification dialog), creates ORIG/PDF
// when there is anything to file, writes mail_source/mail.pdf (and mail.eml for a
// Microsoft mail) when mailTextPage is set, and stores each attachment in ORIG under a
// clean name whose extension follows its content. Shows its own "Étape 3" boxes; no
// success summary. UI thread.
Step3Result etape3_copie_pj(const mail::MailRecord& mail, const std::vector<mail::AttachmentRecord>& attachments,
                            bool mailTextPage, QWidget* parent = nullptr);

// Header values and texts of the mail text page.
struct MailTextPage {
    QString from, to, cc, date, subject;
    QString body;                 // already cleaned
    QStringList attachmentNames;  // already reduced to file names, empties skipped
};
// Lines of the page, in order, before the 180-character cut (wrapping measured with
// Helvetica 12 over 481.89 points).
QStringList mail_text_page_lines(const MailTextPage& page);
// Writes the page to path (A4, Helvetica 12 WinAnsi, 2 cm margins, 14 pt lines).
// Throws engines::PdfWriterError / core::UserError on failure.
void write_mail_text_page(const MailTextPage& page, const QString& path);

// Where step 3 gets raw Microsoft messages and attachment bytes (the mail layer by
// default; tests install their own). nullptr restores the default.
using RawMailFetcher = std::function<QByteArray(const QString& msgId)>;
using AttachmentDownloader = std::function<QByteArray(const QString& msgId, const QString& attachmentId)>;
void set_raw_mail_fetcher(RawMailFetcher f);
void set_attachment_downloader(AttachmentDownloader f);

}  // namespace brv::filing
