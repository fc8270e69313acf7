#include "maillist/mail_list.h"

#include <QCoreApplication>
#include <QPointer>
#include <memory>

#include "core/app_state.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/progress.h"
#include "filing/filed_marks.h"
#include "mail/mail_backend.h"
#include "mail/mail_source.h"
#include "maillist/list_ui.h"
#include "maillist/list_view.h"
#include "maillist/log.h"
#include "maillist/read_marks.h"
#include "mail/text_clean.h"
#include "core/session_state.h"

namespace brv::maillist {

namespace {

std::unique_ptr<ListState>& stateSlot()
{
    static std::unique_ptr<ListState> s = std::make_unique<ListState>();
    return s;
}

constexpr int PAGE_SIZE = 20;
constexpr double APPEND_POST_BLOCK_SEC = 0.6;

// Outcome of a fetch on the worker thread.
struct FetchResult {
    std::optional<MailPage> page;
    QString error;
};

QString firstNonEmpty(std::initializer_list<QString> values)
{
    for (const QString& v : values)
        if (!v.isEmpty())
            return v;
    return {};
}

void installDisplayedCount()
{
    core::appState().displayedMailCount = [] { return int(listState().mails_affiches.size()); };
}

void pagesChanged()
{
    if (listUi().on_pages_changed)
        listUi().on_pages_changed();
}

// Step 3 of a full load: the Bridge credentials for the Proton reader, reading only.
void exportProtonCredentials()
{
    try {
        const QJsonObject cfg = core::_load_user_config();
        if (cfg.value(QStringLiteral("mail_provider")).toString().trimmed().toLower() != QLatin1String("proton"))
            return;
        const QString user = cfg.value(QStringLiteral("proton_bridge_user")).toString().trimmed();
        QString pass;
        if (!user.isEmpty() && core::secretLookup()) {
            try {
                if (auto p = core::secretLookup()->bridge_password(user))
                    pass = p->trimmed();
            } catch (const core::UserError& e) {
                // The reader says so in the list when it has no password either.
                core::log_failure(lcMaillist(), "Bridge password for the loader", e);
            }
        }
        if (pass.isEmpty())
            pass = cfg.value(QStringLiteral("proton_bridge_pass")).toString().trimmed();
        if (!user.isEmpty())
            core::session().setBridgeUser(user);
        if (!pass.isEmpty())
            core::session().setBridgePass(pass);
    } catch (...) {
        core::log_current_failure(lcMaillist(), "Bridge credentials for the loader");
    }
}

QString currentProvider()
{
    return core::_load_user_config().value(QStringLiteral("mail_provider")).toString().trimmed().toLower();
}

// Runs the fetch on a worker thread; done(result) runs on the UI thread afterwards.
void fetchAsync(const std::optional<QString>& token, std::function<void(FetchResult)> done)
{
    const QString provider = currentProvider();
    auto fetch = mail::mail_source().fetchPage;
    QObject* context = listUi().cards_inner ? static_cast<QObject*>(listUi().cards_inner.data())
                                            : static_cast<QObject*>(QCoreApplication::instance());
    core::runInBackground(
        context,
        [fetch, provider, token]() -> FetchResult {
            FetchResult r;
            try {
                r.page = fetch(provider, PAGE_SIZE, token);
            } catch (const std::exception& e) {
                qCWarning(lcMaillist) << "mail load failed:" << core::errorText(e);
                r.error = core::errorText(e);
            } catch (...) {
                qCWarning(lcMaillist) << "mail load failed (unknown error)";
                r.error = QStringLiteral("erreur inconnue");
            }
            return r;
        },
        [done](std::optional<FetchResult> r, std::exception_ptr) { done(r ? std::move(*r) : FetchResult{}); });
}

void setBusy(bool on);

void markReadFromMarks(std::vector<MailRecord>& mails)
{
    const ReadIds& ids = _load_read_ids();
    for (MailRecord& m : mails) {
        const auto sid = _mail_stable_id(m);
        if (sid && ids.contains(*sid))
            m._is_read = true;
    }
}

// Displayed list under the search row's filter (empty filter: everything).
bool matchesSearch(const MailRecord& m, const QString& needle);

}  // namespace

// ---- state --------------------------------------------------------------------------

ListState& listState() { return *stateSlot(); }

void resetListState()
{
    stateSlot() = std::make_unique<ListState>();
}

const std::vector<MailRecord>& mails_affiches() { return listState().mails_affiches; }

std::optional<int> current_mail_index() { return listState().current; }

std::optional<MailRecord> get_selected_mail()
{
    const ListState& s = listState();
    if (!s.current || *s.current < 0 || *s.current >= int(s.mails_affiches.size()))
        return std::nullopt;
    return s.mails_affiches[size_t(*s.current)];
}

const QSet<QString>& _chk_selected_mail_ids() { return listState()._chk_selected_mail_ids; }

int _chk_selected_count() { return int(listState()._chk_selected_mail_ids.size()); }

std::vector<MailRecord> _get_checked_mails()
{
    std::vector<MailRecord> out;
    const ListState& s = listState();
    if (s._chk_selected_mail_ids.isEmpty())
        return out;
    // Every loaded mail, not only the ones the search row shows: a checked mail hidden by
    // the search is filed with the others.
    for (const MailRecord& m : s.derniers_mails)
        if (s._chk_selected_mail_ids.contains(_mail_id_for_chk(m)))
            out.push_back(m);
    return out;
}

std::vector<AttachmentRecord> _collect_attachments_from_checked_mails(const std::vector<MailRecord>& mails)
{
    std::vector<AttachmentRecord> out;
    for (const MailRecord& m : mails) {
        auto source = std::make_shared<const MailRecord>(m);
        for (const AttachmentRecord& a : m.attachments) {
            AttachmentRecord copy = a;
            copy._source_mail = source;
            out.push_back(std::move(copy));
        }
    }
    return out;
}

QString _mail_scroll_key(const MailRecord& mail)
{
    const QString v = firstNonEmpty({mail.extra.value(QStringLiteral("message_id")), mail.id,
                                           mail.extra.value(QStringLiteral("uid"))});
    if (!v.isEmpty())
        return v;
    return mail.date + QLatin1Char('|') + mail.from + QLatin1Char('|') + mail.subject;
}

std::optional<QString> _mail_stable_id(const MailRecord& mail)
{
    const QString first = firstNonEmpty({mail.extra.value(QStringLiteral("message_id")), mail.id,
                                               mail.extra.value(QStringLiteral("uid"))});
    if (!first.trimmed().isEmpty())
        return first.trimmed();
    const QString d = mail.date.trimmed(), fr = mail.from.trimmed(), sj = mail.subject.trimmed();
    if (d.isEmpty() && fr.isEmpty() && sj.isEmpty())
        return std::nullopt;
    return QStringLiteral("FALLBACK::%1::%2::%3").arg(d, fr, sj);
}

// ---- sources ------------------------------------------------------------------------

QByteArray download_attachment_bytes(const QString& msg_id, const QString& attachment_id)
{
    return mail::mail_source().downloadAttachment(msg_id, attachment_id);
}

bool loading_in_progress() { return listState()._FULL_LOADING || listState()._APPEND_LOADING; }

// ---- full load ----------------------------------------------------------------------

void lire_mails()
{
    if (loading_in_progress())
        return;
    listState().history_tokens.clear();
    charger_page(std::nullopt, 1, false);
}

void reload_first_page()
{
    if (loading_in_progress()) {
        listState()._RELOAD_PENDING = true;
        return;
    }
    lire_mails();
}

namespace {

// A load or an append has ended: when another mailbox was saved meanwhile, its result
// belongs to the old one and the list starts again from the new one's first page.
bool reloadIfPending()
{
    ListState& s = listState();
    if (!s._RELOAD_PENDING || loading_in_progress())
        return false;
    s._RELOAD_PENDING = false;
    qCInfo(lcMaillist) << "the list starts over from the first page of the mailbox now configured";
    lire_mails();
    return true;
}

}  // namespace

void charger_page(const std::optional<QString>& token, int page, bool history)
{
    Q_UNUSED(page);
    Q_UNUSED(history);
    core::assertUiThread("charger_page");
    ListState& s = listState();
    if (loading_in_progress())
        return;
    installDisplayedCount();

    // 1. Initial-load and autoload flags back to their start values.
    s._INITIAL_LOAD_DONE = false;
    s._AUTOLOAD_ENABLED = false;
    s._LAST_AUTOLOAD_TS = 0.0;
    s._APPEND_BLOCK_UNTIL_TS = 0.0;
    // 2. Reading pane, checks, current mail and search cleared; the status line says it loads.
    effacer_lecture();
    _chk_reset_all();
    s.current.reset();
    s.search_text.clear();
    clear_search_entry();
    core::appState().var_statut.set(QStringLiteral("Chargement…"));
    // 3. The Bridge credentials of the session for the Proton reader.
    exportProtonCredentials();
    // 4. Off the UI thread; nothing else loads meanwhile.
    // The cards on screen are about to be replaced: they take no click or tick meanwhile.
    s._FULL_LOADING = true;
    set_cards_enabled(false);
    setBusy(true);
    fetchAsync(token, [token](FetchResult r) {
        ListState& s = listState();
        s._FULL_LOADING = false;
        setBusy(false);
        // A full load starts with no checks, whatever happened while it ran.
        _chk_reset_all();
        set_cards_enabled(true);
        if (reloadIfPending())
            return;
        // 5. A failed read: the list emptied, the error shown in its place.
        if (!r.page) {
            s.derniers_mails.clear();
            s.mails_affiches.clear();
            s._MAIL_IDS.clear();
            s.next_page_token.reset();
            s._INITIAL_LOAD_DONE = true;
            show_card_list_line(QStringLiteral("Erreur messagerie : %1").arg(r.error));
            core::maj_info();
            pagesChanged();
            return;
        }
        // 6. The page's mails, with their read marks.
        s.derniers_mails = std::move(r.page->mails);
        markReadFromMarks(s.derniers_mails);
        // 7. Page tokens, for the page buttons and the next append; the mailbox they belong to.
        s.page_token = r.page->restarted ? std::nullopt : token;
        if (r.page->restarted)
            s.history_tokens.clear();
        s.next_page_token = r.page->next_page_token;
        s.mailbox = r.page->mailbox;
        // 8. The displayed list and its scroll keys.
        s.mails_affiches = s.derniers_mails;
        s._MAIL_IDS.clear();
        for (const MailRecord& m : s.mails_affiches)
            s._MAIL_IDS.insert(_mail_scroll_key(m));
        s._APPEND_LOADING = false;
        // 9. An empty inbox: an empty card list.
        if (s.mails_affiches.empty()) {
            render_mail_list_ui(s.mails_affiches, false, 0);
            s._INITIAL_LOAD_DONE = true;
            core::maj_info();
            pagesChanged();
            return;
        }
        // 10. The cards, scrolled to the top.
        render_mail_list_ui(s.mails_affiches, false, 0);
        scroll_cards_to_top();
        // 11. The newest mail opens in the reading pane.
        s._INITIAL_LOAD_DONE = true;
        s.current = 0;
        afficher_mail();
        core::maj_info();
        pagesChanged();
    });
}

// ---- append -------------------------------------------------------------------------

void _append_next_page_if_needed()
{
    core::assertUiThread("_append_next_page_if_needed");
    ListState& s = listState();
    if (s._APPEND_LOADING || s._FULL_LOADING || !s.next_page_token)
        return;
    s._APPEND_LOADING = true;
    const std::optional<QString> token = s.next_page_token;
    setBusy(true);
    fetchAsync(token, [token](FetchResult r) {
        ListState& s = listState();
        setBusy(false);
        // A page of another mailbox than the one shown (a provider or an account saved
        // since the list was loaded), or of this one renumbered: never appended under it.
        const bool foreign = r.page && !r.page->mailbox.isEmpty() && (r.page->mailbox != s.mailbox || r.page->restarted);
        if (s._RELOAD_PENDING || foreign) {
            if (foreign)
                qCInfo(lcMaillist) << "the next page comes from another mailbox than the list's: the list starts over";
            s._APPEND_LOADING = false;
            s._RELOAD_PENDING = true;
            reloadIfPending();
            return;
        }
        try {
            if (r.page) {
                std::vector<MailRecord> kept;
                for (MailRecord& m : r.page->mails) {
                    const QString key = _mail_scroll_key(m);
                    if (s._MAIL_IDS.contains(key))
                        continue;
                    s._MAIL_IDS.insert(key);
                    kept.push_back(std::move(m));
                }
                if (!kept.empty()) {
                    markReadFromMarks(kept);
                    const int start = int(s.mails_affiches.size());
                    std::vector<MailRecord> shown;
                    for (const MailRecord& m : kept) {
                        s.derniers_mails.push_back(m);
                        if (matchesSearch(m, s.search_text))
                            shown.push_back(m);
                    }
                    s.mails_affiches.insert(s.mails_affiches.end(), shown.begin(), shown.end());
                    if (!shown.empty()) {
                        render_mail_list_ui(shown, true, start);
                        _trim_old_cards_ui_if_needed();
                    }
                }
                s.page_token = token;
                s.next_page_token = r.page->next_page_token;
                core::maj_info();
            }
        } catch (...) {
            core::log_current_failure(lcMaillist(), "mail page display");
        }
        s._APPEND_LOADING = false;
        s._APPEND_BLOCK_UNTIL_TS = monotonic_now() + APPEND_POST_BLOCK_SEC;
        pagesChanged();
    });
}

// ---- page history (the window's page buttons) ---------------------------------------

void page_suivante()
{
    ListState& s = listState();
    if (loading_in_progress() || !s.next_page_token)
        return;
    s.history_tokens.push_back(s.page_token);
    charger_page(s.next_page_token, 0, true);
}

void page_precedente()
{
    ListState& s = listState();
    if (loading_in_progress() || s.history_tokens.empty())
        return;
    const std::optional<QString> t = s.history_tokens.back();
    s.history_tokens.pop_back();
    charger_page(t, 0, true);
}

// ---- search row ---------------------------------------------------------------------

namespace {

bool matchesSearch(const MailRecord& m, const QString& needle)
{
    if (needle.isEmpty())
        return true;
    const QString hay = (m.subject + QLatin1Char(' ') + m.from + QLatin1Char(' ') + mail::nettoyer_texte(m.body)).toLower();
    return hay.contains(needle);
}

void setBusy(bool on) { set_busy_indicator(on); }

}  // namespace

void appliquer_recherche(const QString& text)
{
    ListState& s = listState();
    const QString needle = text.trimmed().toLower();
    s.search_text = needle;
    if (s._FULL_LOADING)
        return;
    s.mails_affiches.clear();
    for (const MailRecord& m : s.derniers_mails)
        if (matchesSearch(m, needle))
            s.mails_affiches.push_back(m);
    markReadFromMarks(s.mails_affiches);
    render_mail_list_ui(s.mails_affiches, false, 0);
    // A full drawing shows the first page only; the mails of the pages appended since
    // the last full load get their cards as an append would give them.
    constexpr size_t kFirstPage = 20;
    if (s.mails_affiches.size() > kFirstPage) {
        const std::vector<MailRecord> rest(s.mails_affiches.begin() + kFirstPage, s.mails_affiches.end());
        render_mail_list_ui(rest, true, int(kFirstPage));
        _trim_old_cards_ui_if_needed();
    }
    scroll_cards_to_top();
    if (!s.mails_affiches.empty()) {
        s.current = 0;
        afficher_mail();
    } else {
        s.current.reset();
        effacer_lecture();
    }
    installDisplayedCount();
    core::maj_info();
}

}  // namespace brv::maillist
