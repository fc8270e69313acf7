#pragma once
// The mail list of the main window: the loaded and displayed mails, the current mail,
// the checked mails, and the refresh of one card. Everything here runs on the UI thread.
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "mail/mail_record.h"

namespace brv::maillist {

using mail::AttachmentRecord;
using mail::MailPage;
using mail::MailRecord;

// List state, held for the life of the window.
struct ListState {
    std::vector<MailRecord> derniers_mails;   // every mail loaded since the last full load
    std::vector<MailRecord> mails_affiches;   // displayed mails; the position is the mail index
    std::optional<QString> page_token;        // token of the last page fetched (none: first page)
    std::optional<QString> next_page_token;   // token of the next page; none: no further page
    QString mailbox;                          // the mailbox the list shows (MailPage::mailbox of its first page)
    QSet<QString> _MAIL_IDS;                  // scroll keys of the displayed mails
    std::optional<int> current;               // the mail index shown in the reading pane

    bool _INITIAL_LOAD_DONE = false;
    bool _AUTOLOAD_ENABLED = false;
    bool _APPEND_LOADING = false;
    bool _FULL_LOADING = false;               // a full load is running (its fetch is off the UI thread)
    bool _RELOAD_PENDING = false;             // another mailbox saved while a load ran: reload when it ends
    double _LAST_AUTOLOAD_TS = 0.0;
    double _APPEND_BLOCK_UNTIL_TS = 0.0;

    // Checkboxes.
    QSet<QString> _chk_selected_mail_ids;
    QString _chk_ref_sender_email;

    // Cards.
    std::optional<int> mail_card_selected_idx;

    // Page history of the page buttons, and the search row's filter (trimmed, lower case).
    std::vector<std::optional<QString>> history_tokens;
    QString search_text;
};

ListState& listState();
// Fresh state (tests, and a new main window).
void resetListState();

// ---- what filing and the window use -------------------------------------------------

// The displayed list (mail index = position).
const std::vector<MailRecord>& mails_affiches();
// The current mail index, or nothing.
std::optional<int> current_mail_index();
// The current mail, or nothing when there is none or its index is outside the list.
std::optional<MailRecord> get_selected_mail();

// Checked mails: ids (check ids), count, the displayed mails whose check id is checked
// (display order), and their attachments as copies carrying _source_mail.
const QSet<QString>& _chk_selected_mail_ids();
int _chk_selected_count();
std::vector<MailRecord> _get_checked_mails();
std::vector<AttachmentRecord> _collect_attachments_from_checked_mails(const std::vector<MailRecord>& mails);

// Recolours the card of that mail index (filed: green, attachments: orange, read: grey).
// Call after _mark_pj_ranged; does nothing when the card is not present. Errors ignored.
void _update_visible_row_mail_state(int mail_index, const MailRecord& mail);

// ---- loading ------------------------------------------------------------------------

// Full load of the first page. Returns at once; the fetch runs off the UI thread and the
// remaining steps run when it returns. Ignored while a load or an append runs.
void lire_mails();
// Another mailbox was saved (a setup dialog, a sign-in): a full load of the first page,
// now or, while a load or an append runs, as soon as it ends (its result is dropped).
void reload_first_page();
// Full load with a page token (none: first page).
void charger_page(const std::optional<QString>& token = std::nullopt, int page = 1, bool history = false);
// Appends the next page when one is announced and no append runs.
void _append_next_page_if_needed();
// Page buttons: full load of the next page (history kept) or of the previous one.
void page_suivante();
void page_precedente();
// Whether a full load or an append is running.
bool loading_in_progress();

// Pages and attachments come from mail::mail_source() (tests install a fake one there).

// Scroll key and stable id of a mail.
QString _mail_scroll_key(const MailRecord& mail);
std::optional<QString> _mail_stable_id(const MailRecord& mail);

}  // namespace brv::maillist
