#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "filing/step3.h"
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
};

// The "Ranger PJ" command: selection, step 3, step 4, summary, filed mark and card colour.
// Every box it shows itself is titled "📂 Ranger PJ". UI thread.
void ranger_pieces_jointes(const RangerPjInput& input, QWidget* parent = nullptr);

// Filing of the attachments of several checked mails of one sender (no mail text page,
// no filed mark).
void _ranger_pj_multi_checked(const std::vector<mail::MailRecord>& mails, const RangerPjInput& input,
                              QWidget* parent = nullptr);

// The summary box of a filing that reached step 4: copies, identical files already
// there, PDFs, and what could not be written. checkedMails > 0 adds the "Mails cochés"
// line of the multi-mail filing. Begins with "Rangement terminé ✅" when everything
// reached the case folder, else with "Rangement incomplet ⚠️".
QString filing_summary_text(const Step3Result& s3, const QStringList& pdfs, int checkedMails = 0);

// The default gathering: copies of every attachment, mail after mail, with _source_mail.
std::vector<mail::AttachmentRecord> gather_attachments(const std::vector<mail::MailRecord>& mails);

}  // namespace brv::filing
