#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "filing/step3.h"
#include "filing/step4.h"
#include "mail/mail_record.h"

class QWidget;

namespace brv::filing {

// What the "Ranger PJ" command needs from the mail list, read when the button is
// pressed (the window's wiring fills it from the list state).
struct RangerPjInput {
    int checkedCount = 0;                          // mails ticked with the card checkboxes
    std::vector<mail::MailRecord> checkedMails;    // the ticked displayed mails, display order
    std::optional<mail::MailRecord> currentMail;   // the mail of the reading pane
    // The current mail's index in the displayed list, or else the current mail index.
    std::optional<int> position;
    // Attachments of several mails as copies carrying _source_mail (default: mail after
    // mail, in each mail's order).
    std::function<std::vector<mail::AttachmentRecord>(const std::vector<mail::MailRecord>&)> collectAttachments;
    // Recolours the card of a mail index after the filed mark.
    std::function<void(int, const mail::MailRecord&)> refreshRow;
    // The index of a mail in the displayed list (the checked mails of a filing of several).
    std::function<std::optional<int>(const mail::MailRecord&)> positionOf;
};

// The "Ranger PJ" command: selection, step 3, step 4, summary, filed mark and card colour.
// Every box it shows itself is titled "📂 Ranger PJ". UI thread.
void ranger_pieces_jointes(const RangerPjInput& input, QWidget* parent = nullptr);

// Filing of the attachments of several checked mails of one sender: each mail's text page
// under its own name in mail_source, and each mail whose record is whole marked filed.
void _ranger_pj_multi_checked(const std::vector<mail::MailRecord>& mails, const RangerPjInput& input,
                              QWidget* parent = nullptr);

// The summary box of a filing that reached step 4: copies, each identical file already
// there ("Déjà présente : Facture.pdf"), PDFs, what could not be written or converted and
// the files the mails carry that could not be listed ("Non enregistré"), then the notes
// ("Remarques"). checkedMails > 0 adds the "Mails cochés" line of the multi-mail filing.
// Begins with "Rangement terminé ✅" when everything reached the case folder, else with
// "Rangement incomplet ⚠️".
QString filing_summary_text(const Step3Result& s3, const Step4Result& s4, int checkedMails = 0,
                            const QStringList& unlisted = {});

// Whether a mail's record is whole after steps 3 and 4: its text page and each of its
// ticked attachments in the case folder, a PDF for each that should have one, and nothing
// it carries left unlisted. Only such a mail is marked filed.
bool mail_fully_filed(const mail::MailRecord& mail, const Step3Result& s3, const Step4Result& s4);

// The not_listed lines of the mails (with each mail's subject when several).
QStringList not_listed_of(const std::vector<mail::MailRecord>& mails);

// The default gathering: copies of every attachment, mail after mail, with _source_mail.
std::vector<mail::AttachmentRecord> gather_attachments(const std::vector<mail::MailRecord>& mails);

}  // namespace brv::filing
