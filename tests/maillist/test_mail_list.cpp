// The mail list in the window: loading, paging, scrolling, trimming, cards, checkboxes,
// reading pane, read marks and attachment opening. Mails come from an in-memory source.
#include <csignal>
#include <sys/resource.h>
#include <QApplication>
#include <QVBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QThread>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>

#include "core/app_state.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/session_state.h"
#include "app/main_window.h"
#include "filing/filed_marks.h"
#include "mail/mail_source.h"
#include "mail/mime/mime_record.h"
#include "filing/file_open.h"
#include "maillist/card_text.h"
#include "maillist/list_ui.h"
#include "maillist/list_view.h"
#include "maillist/mail_list.h"
#include "maillist/read_marks.h"
#include "support/fixtures.h"
#include "support/scripted_dialogs.h"

using namespace brv;
using namespace brv::maillist;
using brv::test::PrivateHomeTest;
using brv::test::ScriptedDialogs;

namespace {

MailRecord makeMail(const QString& id, const QString& from = QStringLiteral("Jean Dupont <jean@example.fr>"),
                    const QString& subject = {})
{
    MailRecord m;
    m.id = id;
    m.from = from;
    m.subject = subject.isEmpty() ? QStringLiteral("Sujet ") + id : subject;
    m.date = QStringLiteral("Tue, 3 Jun 2025 10:00:00 +0200");
    m.body = QStringLiteral("Bonjour, corps du mail ") + id;
    return m;
}

AttachmentRecord att(const QString& name, std::optional<QByteArray> data = std::nullopt,
                     std::optional<QString> attachmentId = std::nullopt)
{
    AttachmentRecord a;
    a.filename = name;
    a.data = std::move(data);
    a.attachmentId = std::move(attachmentId);
    return a;
}

std::vector<MailRecord> numbered(int from, int count)
{
    std::vector<MailRecord> v;
    for (int i = from; i < from + count; ++i)
        v.push_back(makeMail(QString::number(i)));
    return v;
}

// A mailbox of pages by token ("" is the first page).
struct FakeSource {
    std::mutex mu;
    std::map<QString, MailPage> pages;
    std::map<QString, QString> errors;
    std::vector<std::pair<QString, std::optional<QString>>> calls;   // provider, token
    std::atomic<bool> hold{false};

    MailPage fetch(const QString& provider, int max_results, const std::optional<QString>& token)
    {
        EXPECT_EQ(max_results, 20);
        while (hold.load())
            QThread::msleep(2);
        std::lock_guard<std::mutex> l(mu);
        calls.emplace_back(provider, token);
        const QString key = token.value_or(QString());
        if (errors.count(key))
            throw core::UserError(errors[key]);
        return pages[key];
    }
};

class MailListTest : public PrivateHomeTest {
protected:
    void SetUp() override
    {
        PrivateHomeTest::SetUp();
        writeFile(configPath(), R"({"mail_provider": "imap"})");
        _reset_read_ids_cache();
        mail::set_mail_source({.fetchPage = [this](const QString& p, int n, const std::optional<QString>& t) { return src.fetch(p, n, t); }});
        set_monotonic_clock([this] { return now; });
        root = std::make_unique<QWidget>();
        core::appState().rootWindow = root.get();
        app::build_main_window_before_config(root.get());
        app::build_main_window_after_config(root.get());
        root->resize(1400, 900);
        root->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        waitIdle();
        root.reset();
        mail::set_mail_source({});
        set_monotonic_clock({});
        _reset_read_ids_cache();
        resetListState();
        PrivateHomeTest::TearDown();
    }
    // Attachments come from f; pages still from src.
    static void downloadWith(std::function<QByteArray(const QString&, const QString&)> f)
    {
        mail::MailSource s = mail::mail_source();
        s.downloadAttachment = std::move(f);
        mail::set_mail_source(std::move(s));
    }
    static bool waitIdle(int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (loading_in_progress() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        return !loading_in_progress();
    }
    void load()
    {
        lire_mails();
        ASSERT_TRUE(waitIdle());
    }
    void append()
    {
        _append_next_page_if_needed();
        ASSERT_TRUE(waitIdle());
    }
    QScrollBar* bar() { return listUi().cards_canvas->verticalScrollBar(); }
    QString cardLine()
    {
        auto* l = listUi().cards_inner->findChild<QLabel*>(QStringLiteral("cards_line"));
        return l ? l->text() : QString();
    }
    QColor textColour(int idx, const char* label)
    {
        QWidget* c = card_widget(idx);
        auto* l = c ? c->findChild<QLabel*>(QLatin1String(label)) : nullptr;
        return l ? l->palette().color(QPalette::WindowText) : QColor();
    }

    FakeSource src;
    double now = 100.0;
    std::unique_ptr<QWidget> root;
};

TEST_F(MailListTest, FullLoadShowsFirstMailMarksItReadAndClearsChecks)
{
    src.pages[""] = {numbered(1, 25), QStringLiteral("p2")};
    // A checked mail from an earlier list is forgotten by the load.
    ASSERT_TRUE(_chk_handle_toggle(makeMail(QStringLiteral("old")), true));
    EXPECT_EQ(listUi().var_chk_count.get(), "1 mail sélectionné");

    src.hold = true;
    lire_mails();
    EXPECT_EQ(core::appState().var_statut.get(), "Chargement…");
    EXPECT_TRUE(loading_in_progress());
    EXPECT_FALSE(listUi().busy->isHidden());
    lire_mails();   // ignored while the first runs
    src.hold = false;
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(src.calls.size(), 1u);
    EXPECT_EQ(src.calls[0].first, "imap");
    EXPECT_FALSE(src.calls[0].second.has_value());
    EXPECT_TRUE(listUi().busy->isHidden());

    EXPECT_EQ(card_indexes().size(), 20u);   // a full drawing shows at most 20 cards
    EXPECT_EQ(mails_affiches().size(), 25u);
    EXPECT_EQ(current_mail_index(), 0);
    EXPECT_TRUE(mails_affiches()[0]._is_read);
    EXPECT_FALSE(mails_affiches()[1]._is_read);
    EXPECT_EQ(listUi().var_sujet.get(), "Sujet : Sujet 1");
    EXPECT_EQ(listUi().var_de.get(), "De : Jean Dupont <jean@example.fr>");
    EXPECT_EQ(listUi().var_date.get(), "Date : 3 juin 2025 à 10:00");
    EXPECT_EQ(listUi().text_box->toPlainText(), "Bonjour, corps du mail 1");
    EXPECT_EQ(listUi().var_chk_count.get(), "0 mail sélectionné");
    EXPECT_TRUE(_chk_selected_mail_ids().isEmpty());
    EXPECT_EQ(core::appState().var_statut.get(), "📁 Dossier principal cabinet : Desktop/— | 25 mails affichés");
    EXPECT_EQ(core::_load_user_config().value("mail_read_ids").toArray(), QJsonArray({"1"}));
    EXPECT_EQ(core::_load_user_config().value("mail_provider").toString(), "imap");
    EXPECT_EQ(listState().next_page_token, QStringLiteral("p2"));
    EXPECT_FALSE(listState()._AUTOLOAD_ENABLED);
    EXPECT_EQ(get_selected_mail()->id, "1");
}

TEST_F(MailListTest, SourceErrorLeavesOnlyTheErrorLine)
{
    src.pages[""] = {numbered(1, 3), QStringLiteral("p2")};
    load();
    src.errors[""] = QStringLiteral("Connexion refusée par le serveur");
    load();
    EXPECT_TRUE(card_indexes().empty());
    EXPECT_EQ(cardLine(), "Erreur messagerie : Connexion refusée par le serveur");
    EXPECT_EQ(listUi().var_sujet.get(), "Sujet : —");
    EXPECT_EQ(listUi().var_de.get(), "De : —");
    EXPECT_EQ(listUi().var_date.get(), "Date : —");
    EXPECT_TRUE(listUi().text_box->toPlainText().isEmpty());
    EXPECT_FALSE(current_mail_index().has_value());
    EXPECT_FALSE(get_selected_mail().has_value());
    EXPECT_FALSE(listState().next_page_token.has_value());
    EXPECT_TRUE(listState()._INITIAL_LOAD_DONE);
    EXPECT_EQ(core::appState().var_statut.get(), "📁 Dossier principal cabinet : Desktop/— | 0 mails affichés");
}

TEST_F(MailListTest, EmptyMailboxShowsNoMailLine)
{
    load();
    EXPECT_EQ(cardLine(), "Aucun mail.");
    EXPECT_FALSE(current_mail_index().has_value());
}

TEST_F(MailListTest, AppendSkipsDuplicatesAndStillAdvancesTokens)
{
    src.pages[""] = {numbered(1, 20), QStringLiteral("p2")};
    src.pages["p2"] = {numbered(1, 20), QStringLiteral("p3")};   // all already shown
    std::vector<MailRecord> p3 = numbered(21, 5);
    p3.push_back(makeMail(QStringLiteral("3")));
    src.pages["p3"] = {p3, std::nullopt};
    load();
    append();
    EXPECT_EQ(card_indexes().size(), 20u);
    EXPECT_EQ(listState().page_token, QStringLiteral("p2"));
    EXPECT_EQ(listState().next_page_token, QStringLiteral("p3"));
    append();
    const std::vector<int> idx = card_indexes();
    ASSERT_EQ(idx.size(), 25u);
    EXPECT_EQ(idx.back(), 24);
    EXPECT_EQ(mails_affiches()[24].id, "25");
    EXPECT_EQ(listState().derniers_mails.size(), 25u);
    EXPECT_FALSE(listState().next_page_token.has_value());
    EXPECT_EQ(core::appState().var_statut.get(), "📁 Dossier principal cabinet : Desktop/— | 25 mails affichés");
    // A failing append keeps the list and the token; the same page is tried again later.
    src.pages[""] = {numbered(1, 2), QStringLiteral("bad")};
    src.errors["bad"] = QStringLiteral("panne");
    load();
    append();
    EXPECT_EQ(mails_affiches().size(), 2u);
    EXPECT_EQ(listState().next_page_token, QStringLiteral("bad"));
    EXPECT_DOUBLE_EQ(listState()._APPEND_BLOCK_UNTIL_TS, now + 0.6);
}

TEST_F(MailListTest, WheelDeltas)
{
    src.pages[""] = {numbered(1, 20), std::nullopt};
    load();
    // Each case starts from nothing pending: a notch, several notches, parts of one.
    const std::pair<int, int> cases[] = {{60, 0}, {-119, 0}, {-240, 2}, {240, -2}, {-360, 3}, {121, -1}};
    for (const auto& [delta, units] : cases) {
        listUi().wheel_pending = 0;
        listState()._AUTOLOAD_ENABLED = false;
        bar()->setValue(bar()->maximum() / 2);
        const int before = bar()->value();
        EXPECT_EQ(_cards_on_mousewheel(delta), units) << delta;
        EXPECT_EQ(listState()._AUTOLOAD_ENABLED, units != 0) << delta;
        if (units > 0) {
            EXPECT_GT(bar()->value(), before) << delta;
        } else if (units == 0) {
            EXPECT_EQ(bar()->value(), before) << delta;
        }
    }
    // Small deltas of a trackpad add up: eight of -15 make one notch down; a change of
    // direction starts again.
    listUi().wheel_pending = 0;
    int scrolled = 0;
    for (int i = 0; i < 8; ++i)
        scrolled += _cards_on_mousewheel(-15);
    EXPECT_EQ(scrolled, 1);
    EXPECT_EQ(_cards_on_mousewheel(-100), 0);
    EXPECT_EQ(_cards_on_mousewheel(30), 0);    // the 100 pending downwards are dropped
    EXPECT_EQ(_cards_on_mousewheel(90), -1);   // 30 + 90 up
    // Bound to the application while the pointer is over the canvas: any widget's wheel
    // event scrolls the card list.
    _cards_bind_mousewheel();
    listState()._AUTOLOAD_ENABLED = false;
    QWheelEvent ev(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(listUi().text_box->viewport(), &ev);
    EXPECT_TRUE(listState()._AUTOLOAD_ENABLED);
    _cards_unbind_mousewheel();
}

TEST_F(MailListTest, AutoloadWaitsForAUserScrollThenHonoursCooldownAndQuietTime)
{
    src.pages[""] = {numbered(1, 3), QStringLiteral("p2")};
    src.pages["p2"] = {numbered(4, 3), QStringLiteral("p3")};
    src.pages["p3"] = {numbered(7, 3), std::nullopt};
    load();
    // The cards do not fill the view: the bottom fraction is 1, but nobody scrolled yet.
    EXPECT_DOUBLE_EQ(cards_view_fractions().second, 1.0);
    _check_cards_scroll();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(src.calls.size(), 1u);
    _cards_on_mousewheel(60);   // less than a notch: no scroll, no autoload
    _check_cards_scroll();
    EXPECT_EQ(src.calls.size(), 1u);

    _cards_on_mousewheel(-120);
    _check_cards_scroll();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(src.calls.size(), 2u);
    EXPECT_EQ(src.calls[1].second, QStringLiteral("p2"));
    EXPECT_EQ(mails_affiches().size(), 6u);

    // The new cards may overflow the view: the user is at the bottom from here on.
    auto atBottom = [this] {
        bar()->setValue(bar()->maximum());
        _check_cards_scroll();
    };
    now += 0.5;   // inside the quiet time after the append
    atBottom();
    EXPECT_EQ(src.calls.size(), 2u);
    now += 0.2;   // quiet time over, but 0.8 s have not passed since the last start
    atBottom();
    EXPECT_EQ(src.calls.size(), 2u);
    now += 0.2;
    atBottom();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(src.calls.size(), 3u);
    EXPECT_EQ(mails_affiches().size(), 9u);
    now += 5;
    _check_cards_scroll();   // no next token: nothing more
    EXPECT_EQ(src.calls.size(), 3u);

    // A new full load turns autoload off again.
    src.pages[""] = {numbered(1, 3), QStringLiteral("p2")};
    load();
    now += 5;
    _check_cards_scroll();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(src.calls.size(), 4u);
}

TEST(TrimPlan, Table)
{
    struct Case {
        int total, firstVisible;
        std::optional<int> selected;
        int removed;
    };
    const Case cases[] = {
        {280, 200, std::nullopt, 0},   // not more than 280 cards
        {300, 150, 10, 8},             // stops before position 8 (two cards around the selection)
        {300, 150, std::nullopt, 40},  // at most 40 at a time
        {300, 30, std::nullopt, 10},   // the 20 cards above the view stay
        {300, 15, std::nullopt, 0},
        {300, 150, 1, 0},
        {300, 150, 290, 40},
        {300, 300, std::nullopt, 40},  // no visible card: both count as total
        {290, 280, std::nullopt, 40},
        {285, 280, std::nullopt, 40},
        {281, 281, std::nullopt, 40},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_trim_plan(c.total, c.firstVisible, c.selected), c.removed)
            << c.total << " " << c.firstVisible << " " << c.selected.value_or(-1);
}

TEST_F(MailListTest, TrimmingRemovesOldCardsButKeepsMailsAndView)
{
    src.pages[""] = {numbered(0, 20), QStringLiteral("t20")};
    for (int start = 20; start < 320; start += 20)
        src.pages[QStringLiteral("t%1").arg(start)] = {numbered(start, 20), QStringLiteral("t%1").arg(start + 20)};
    load();
    on_mail_card_click(10);
    // With the view at the top, no card goes however long the list.
    for (int i = 0; i < 14; ++i)
        append();
    EXPECT_EQ(card_indexes().size(), 300u);
    EXPECT_EQ(bar()->value(), 0);

    // View in the middle: the next append removes cards from the top, sparing the selection.
    bar()->setValue(bar()->maximum() / 2);
    QApplication::processEvents();
    QWidget* anchor = nullptr;
    for (int i : card_indexes()) {
        QWidget* c = card_widget(i);
        if (c->y() >= bar()->value()) {
            anchor = c;
            break;
        }
    }
    ASSERT_NE(anchor, nullptr);
    const int onScreen = anchor->y() - bar()->value();
    append();
    const std::vector<int> idx = card_indexes();
    EXPECT_EQ(idx.size(), 320u - 8u);
    EXPECT_EQ(idx.front(), 8);                   // positions 0 to 7 went
    EXPECT_EQ(mails_affiches().size(), 320u);    // the mails stay
    EXPECT_EQ(anchor->y() - bar()->value(), onScreen);
    // Cards keep their mail index: a click on a remaining card shows that mail.
    on_mail_card_click(idx.back());
    EXPECT_EQ(listUi().var_sujet.get(), QStringLiteral("Sujet : Sujet ") + mails_affiches()[size_t(idx.back())].id);
}

TEST_F(MailListTest, RefreshAfterManyCardsReturnsToFirstPage)
{
    src.pages[""] = {numbered(0, 20), QStringLiteral("t20")};
    for (int start = 20; start < 200; start += 20)
        src.pages[QStringLiteral("t%1").arg(start)] = {numbered(start, 20), QStringLiteral("t%1").arg(start + 20)};
    load();
    for (int i = 0; i < 9; ++i)
        append();
    ASSERT_EQ(card_indexes().size(), 200u);
    _cards_on_mousewheel(-120);
    ASSERT_TRUE(_chk_handle_toggle(mails_affiches()[3], true));
    load();
    EXPECT_EQ(card_indexes().size(), 20u);
    EXPECT_EQ(mails_affiches().size(), 20u);
    EXPECT_EQ(current_mail_index(), 0);
    EXPECT_EQ(_chk_selected_count(), 0);
    EXPECT_FALSE(listState()._AUTOLOAD_ENABLED);
}

TEST_F(MailListTest, OneSenderRuleForCheckboxes)
{
    std::vector<MailRecord> v = {makeMail("a", "Jean Dupont <jean@example.fr>"), makeMail("b", "JEAN@EXAMPLE.FR"),
                                 makeMail("c", "Marie <marie@autre.fr>")};
    src.pages[""] = {v, std::nullopt};
    load();
    ScriptedDialogs dlg;
    auto box = [](int idx) { return card_widget(idx)->findChild<QCheckBox*>(QStringLiteral("card_chk")); };
    box(0)->click();
    box(1)->click();
    EXPECT_EQ(listUi().var_chk_count.get(), "2 mails sélectionnés");
    // The refused box is already unticked while the refusal shows.
    struct SeeBoxWhileShown : ScriptedDialogs {
        std::function<bool()> probe;
        std::optional<bool> tickedDuringBox;
        void info(QWidget* p, const QString& t, const QString& x) override
        {
            tickedDuringBox = probe();
            ScriptedDialogs::info(p, t, x);
        }
    };
    {
        SeeBoxWhileShown seeing;
        seeing.probe = [&] { return box(2)->isChecked(); };
        box(2)->click();
        EXPECT_EQ(seeing.tickedDuringBox, std::optional<bool>(false));
    }
    core::setDialogs(&dlg);
    box(2)->click();
    EXPECT_FALSE(box(2)->isChecked());
    ASSERT_EQ(dlg.callsOf("info").size(), 1u);
    EXPECT_EQ(dlg.callsOf("info")[0].title, "Sélection");
    EXPECT_EQ(dlg.callsOf("info")[0].text,
              "Vous pouvez sélectionner plusieurs mails uniquement s'ils proviennent du même expéditeur.");
    EXPECT_EQ(_chk_selected_count(), 2);
    std::vector<MailRecord> checked = _get_checked_mails();
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0].id, "a");

    box(0)->click();
    box(1)->click();
    EXPECT_EQ(listUi().var_chk_count.get(), "0 mail sélectionné");
    box(2)->click();
    EXPECT_TRUE(box(2)->isChecked());
    EXPECT_EQ(dlg.callsOf("info").size(), 1u);
}

// Message boxes that, like a real modal box, keep the event loop running while shown:
// a load under way ends before the box is closed.

TEST_F(MailListTest, CardsBeingReplacedTakeNoTickAndTheLoadEndsWithNoCheck)
{
    src.pages[""] = {{makeMail("a", "Jean <jean@example.fr>"), makeMail("b", "Paul <paul@example.fr>")}, std::nullopt};
    load();
    auto chkOf = [](int idx) { return card_widget(idx)->findChild<QCheckBox*>(QStringLiteral("card_chk")); };
    src.hold = true;
    lire_mails();   // a reload is under way
    EXPECT_FALSE(chkOf(0)->isEnabled());
    chkOf(0)->click();
    EXPECT_FALSE(chkOf(0)->isChecked());
    EXPECT_EQ(_chk_selected_count(), 0);
    on_mail_card_click(1);   // the old cards do not open either
    EXPECT_NE(listState().mail_card_selected_idx, std::optional<int>(1));
    EXPECT_FALSE(_chk_handle_toggle(makeMail("a", "Jean <jean@example.fr>"), true));
    src.hold = false;
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(chkOf(0)->isEnabled());
    EXPECT_EQ(_chk_selected_count(), 0);
    EXPECT_EQ(listUi().var_chk_count.get(), "0 mail sélectionné");
}

TEST_F(MailListTest, CheckedAttachmentsCarryTheirMail)
{
    MailRecord a = makeMail("a");
    a.attachments = {att("1.pdf", QByteArray("x")), att("2.pdf", QByteArray("y"))};
    MailRecord b = makeMail("b");
    b.attachments = {att("3.pdf", QByteArray("z"))};
    const auto atts = _collect_attachments_from_checked_mails({a, b});
    ASSERT_EQ(atts.size(), 3u);
    EXPECT_EQ(atts[0].filename, "1.pdf");
    EXPECT_EQ(atts[2]._source_mail->id, "b");
    EXPECT_EQ(atts[1]._source_mail->id, "a");
}

TEST_F(MailListTest, BadgeColoursOfEightSenders)
{
    std::vector<MailRecord> v;
    for (int i = 0; i < 8; ++i)
        v.push_back(makeMail(QString::number(i), QStringLiteral("Expéditeur %1 <e%1@example.fr>").arg(i)));
    v.push_back(makeMail("8", QStringLiteral("  EXPÉDITEUR 0 <E0@EXAMPLE.FR> ")));   // same key as the first
    src.pages[""] = {v, std::nullopt};
    load();
    auto badge = [](int idx) { return card_widget(idx)->findChild<QWidget*>(QStringLiteral("card_badge"))->property("badge_index").toInt(); };
    QSet<int> seen;
    for (int i = 0; i < 7; ++i)
        seen.insert(badge(i));
    EXPECT_EQ(seen.size(), 7);
    EXPECT_EQ(badge(7), _badge_hash_index(QStringLiteral("expéditeur 7 <e7@example.fr>")));
    EXPECT_EQ(badge(8), badge(0));
}

TEST_F(MailListTest, CardColoursFollowFiledAttachmentsAndRead)
{
    MailRecord filed = makeMail("f");
    filed.attachments = {att("acte.pdf", QByteArray("x"))};
    MailRecord withAtt = makeMail("w");
    withAtt.attachments = filed.attachments;
    src.pages[""] = {{makeMail("first"), filed, withAtt, makeMail("plain")}, std::nullopt};
    filing::_mark_pj_ranged(filed);
    load();
    EXPECT_EQ(textColour(1, "card_subject"), QColor("#15803d"));
    EXPECT_EQ(textColour(2, "card_subject"), QColor("#d97706"));
    EXPECT_EQ(textColour(3, "card_from"), QColor("#111111"));
    EXPECT_EQ(textColour(0, "card_preview"), QColor("#8c8c8c"));   // shown: refreshed as read
    EXPECT_EQ(textColour(0, "card_date"), QColor("#888888"));
    on_mail_card_click(1);
    EXPECT_EQ(textColour(1, "card_subject"), QColor("#006400"));
    on_mail_card_click(3);
    EXPECT_EQ(textColour(3, "card_from"), QColor("#8c8c8c"));
    // Filing a shown mail: its card turns green.
    filing::_mark_pj_ranged(mails_affiches()[2]);
    _update_visible_row_mail_state(2, mails_affiches()[2]);
    EXPECT_EQ(textColour(2, "card_subject"), QColor("#006400"));
    // Highlight: only the clicked card.
    EXPECT_EQ(card_widget(3)->palette().color(QPalette::Window), QColor("#dfe8f3"));
    EXPECT_EQ(card_widget(1)->palette().color(QPalette::Window), QColor("#ffffff"));
}

TEST_F(MailListTest, CardTextsAreOneLineAndShortened)
{
    MailRecord blank = makeMail("b", QString(), QStringLiteral(" "));
    blank.subject.clear();
    MailRecord longer = makeMail("l", QStringLiteral("Un expéditeur au nom vraiment très long\n <x@example.fr>"),
                                 QStringLiteral("Objet\r\nsur deux lignes et bien plus long que soixante-deux caractères au total"));
    src.pages[""] = {{blank, longer}, std::nullopt};
    load();
    auto text = [](int idx, const char* name) {
        return card_widget(idx)->findChild<QLabel*>(QLatin1String(name))->text();
    };
    EXPECT_EQ(text(0, "card_from"), "Inconnu");
    EXPECT_EQ(text(0, "card_subject"), "Sans sujet");
    EXPECT_EQ(text(0, "card_date"), "03/06");
    EXPECT_EQ(text(1, "card_from"), "Un expéditeur au nom vraiment t...");
    EXPECT_EQ(text(1, "card_subject"), "Objet sur deux lignes et bien plus long que soixante-deux c...");
    EXPECT_LE(text(1, "card_preview").size(), 82);
    EXPECT_EQ(card_widget(1)->findChild<QWidget*>(QStringLiteral("card_badge"))->size(), QSize(58, 58));
}

TEST_F(MailListTest, ClickKeepsTheListWhereItWas)
{
    src.pages[""] = {numbered(1, 20), std::nullopt};
    load();
    ASSERT_GT(bar()->maximum(), 0);
    bar()->setValue(bar()->maximum() / 2);
    const int v = bar()->value();
    on_mail_card_click(12);
    EXPECT_EQ(bar()->value(), v);
    EXPECT_EQ(current_mail_index(), 12);
    EXPECT_EQ(listState().mail_card_selected_idx, 12);
    EXPECT_EQ(listUi().var_sujet.get(), "Sujet : Sujet 13");
}

TEST_F(MailListTest, ReadMarksPersistAcrossRunsAndAreCapped)
{
    MailRecord fallback;
    fallback.date = QStringLiteral("Mon, 2 Jun 2025 08:00:00 +0200");
    fallback.subject = QStringLiteral("Sans identifiant");
    src.pages[""] = {{fallback, makeMail("x")}, std::nullopt};
    load();
    ASSERT_EQ(_mail_stable_id(mails_affiches()[0]).value_or(QString()),
              "FALLBACK::Mon, 2 Jun 2025 08:00:00 +0200::::Sans identifiant");
    _reset_read_ids_cache();   // a new run
    resetListState();
    load();
    EXPECT_TRUE(mails_affiches()[0]._is_read);
    EXPECT_FALSE(mails_affiches()[1]._is_read);

    ReadIds& ids = _load_read_ids();
    for (int i = 0; i < 5001; ++i)
        ids.add(QStringLiteral("id-%1").arg(i));
    _save_read_ids();
    const QJsonArray saved = core::_load_user_config().value("mail_read_ids").toArray();
    ASSERT_EQ(saved.size(), 5000);
    EXPECT_EQ(saved.first().toString(), "id-1");
    EXPECT_EQ(saved.last().toString(), "id-5000");
    EXPECT_EQ(ids.order.size(), 5002);   // memory is not shortened
}

class AttachmentTest : public MailListTest {
protected:
    QStringList tmpPjFolders()
    {
        return QDir(tmp()).entryList({"brvmail_pj_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

TEST_F(AttachmentTest, BoxListsShownNames)
{
    MailRecord m = makeMail("m");
    m.attachments = {att("/home/x/report.pdf", QByteArray("a")), att(QString(), QByteArray("b"))};
    src.pages[""] = {{m, makeMail("n")}, std::nullopt};
    load();
    EXPECT_EQ(listUi().attachment_title->text(), "📎 Pièces jointes (2)");
    ASSERT_EQ(listUi().attachment_list->count(), 2);
    EXPECT_EQ(listUi().attachment_list->item(0)->text(), "📄 report.pdf");
    EXPECT_EQ(listUi().attachment_list->item(1)->text(), "📄 piece_jointe");
    EXPECT_EQ(listUi().attachment_box->height(), 340);
    on_mail_card_click(1);
    EXPECT_EQ(listUi().attachment_title->text(), "📎 Pièces jointes (0)");
    EXPECT_EQ(listUi().attachment_list->item(0)->text(), "Aucune pièce jointe");
    EXPECT_FALSE(listUi().attachment_list->isEnabled());
    EXPECT_EQ(root->findChildren<QWidget*>(QStringLiteral("attachment_box")).size(), 1);
}

TEST_F(AttachmentTest, ATypeThatCanRunCodeIsNeverOpened)
{
    MailRecord m = makeMail("mid");
    const QStringList names{"facture.pdf.exe", "relance.js", "setup.BAT", "lanceur.desktop", "script.sh",
                            "distant.exe", "facture.pdf.exe. "};
    for (const QString& n : names)
        m.attachments.push_back(n == "distant.exe" ? att(n, std::nullopt, QStringLiteral("att-1")) : att(n, QByteArray("MZ")));
    m.attachments.push_back(att("acte.pdf", QByteArray("%PDF-1.4")));
    src.pages[""] = {{m}, std::nullopt};
    int downloads = 0;
    downloadWith([&downloads](const QString&, const QString&) {
        ++downloads;
        return QByteArray("MZ");
    });
    load();
    ScriptedDialogs dlg;
    for (int row = 0; row < names.size(); ++row)
        _ouvrir_piece_jointe_row(row);
    EXPECT_EQ(dlg.callsOf("open").size(), 0u);
    ASSERT_EQ(dlg.callsOf("warning").size(), size_t(names.size()));
    for (const auto& w : dlg.callsOf("warning")) {
        EXPECT_EQ(w.title, "Ouvrir");
        EXPECT_EQ(w.text, "Ce type de fichier peut exécuter du code : il n'est pas ouvert.");
    }
    // Neither downloaded nor written.
    EXPECT_EQ(downloads, 0);
    EXPECT_TRUE(tmpPjFolders().isEmpty());
    _ouvrir_piece_jointe_row(int(names.size()));
    EXPECT_EQ(dlg.callsOf("open").size(), 1u);

    // Outside the pane too, and for a file whose permission lets it run.
    const QString runnable = writeFile(QDir(tmp()).filePath("rapport"), "#!/bin/sh\n");
    QFile::setPermissions(runnable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    filing::_open_file_with_default_app(runnable);
    filing::_open_file_with_default_app(writeFile(QDir(tmp()).filePath("x.desktop"), "[Desktop Entry]\n"));
    EXPECT_EQ(dlg.callsOf("open").size(), 1u);
    EXPECT_EQ(dlg.callsOf("warning").size(), size_t(names.size()) + 2);
}

TEST_F(AttachmentTest, HiddenCharactersNeverChangeTheShownName)
{
    // A right-to-left override would show "Facture_2026\u202Efdp.exe" as "Facture_2026exe.pdf".
    const QByteArray raw = "From: x@y.test\r\nSubject: =?utf-8?q?Facture_=E2=80=AEfdp.exe?=\r\n"
                           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ncorps\r\n"
                           "--b\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Disposition: attachment; filename*=utf-8''Facture_2026%E2%80%AEfdp.exe\r\n\r\nMZ\r\n--b--\r\n";
    const MailRecord m = mail::mime::message_to_record(QStringLiteral("rlo"), raw);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].filename, "Facture_2026fdp.exe");
    EXPECT_EQ(m.attachments[0].filename_raw, QString::fromUtf8("Facture_2026\u202Efdp.exe"));
    EXPECT_EQ(m.subject, "Facture fdp.exe");
    EXPECT_EQ(m.subject_raw, QString::fromUtf8("Facture \u202Efdp.exe"));
    // A record whose name still holds them (a source that did not clean it) shows without.
    MailRecord shownAnyway = makeMail("n");
    shownAnyway.attachments = {att(QString::fromUtf8("Facture_2026\u202Efdp\u200B.exe"), QByteArray("MZ"))};
    src.pages[""] = {{m, shownAnyway}, std::nullopt};
    load();
    EXPECT_EQ(listUi().attachment_list->item(0)->text(), "📄 Facture_2026fdp.exe");
    on_mail_card_click(1);
    EXPECT_EQ(listUi().attachment_list->item(0)->text(), "📄 Facture_2026fdp.exe");
    EXPECT_EQ(filing::_safe_attachment_name(QString::fromUtf8("a\u2066b\u2069\u200E.pdf")), "ab.pdf");
}

TEST_F(AttachmentTest, NoApplicationForTheTypeIsSaidInABox)
{
    MailRecord m = makeMail("mid");
    m.attachments = {att("plan.dwg", QByteArray("AC1032"))};
    src.pages[""] = {{m}, std::nullopt};
    load();
    ScriptedDialogs dlg;
    dlg.openResult = false;   // the desktop has nothing for this type
    _ouvrir_piece_jointe_row(0);
    ASSERT_EQ(dlg.callsOf("open").size(), 1u);
    ASSERT_EQ(dlg.callsOf("warning").size(), 1u);
    EXPECT_EQ(dlg.callsOf("warning")[0].title, "Pièce jointe");
    EXPECT_EQ(dlg.callsOf("warning")[0].text,
              "Aucune application ne sait ouvrir ce type de fichier (.dwg).\n\nInstalle un logiciel pour ce format, ou "
              "range la pièce jointe puis ouvre-la depuis son dossier.\n\nFichier : plan.dwg");
}

TEST_F(MailListTest, ALongSenderWrapsAndShowsWholeAtEveryWidth)
{
    const QString from = QStringLiteral("Jean Martin <jean.martin.tres-long-nom@cabinet-avocats-du-sud-ouest.example.fr>");
    src.pages[""] = {{makeMail("1", from)}, std::nullopt};
    load();
    // A reading pane of its own, in a window of the width under test.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(build_reading_pane(&host));
    host.show();
    auto* de = host.findChild<QLabel*>(QStringLiteral("var_de"));
    auto* date = host.findChild<QLabel*>(QStringLiteral("var_date"));
    ASSERT_TRUE(de && date);
    EXPECT_EQ(de->toolTip(), QStringLiteral("De : ") + from);
    EXPECT_EQ(de->accessibleName(), QStringLiteral("De : ") + from);
    // Every character is there (break opportunities aside), at a pane as narrow as at
    // 1280 x 720 and at a wide one.
    EXPECT_EQ(QString(de->text()).remove(QChar(0x200B)), QStringLiteral("De : ") + from);
    EXPECT_TRUE(de->wordWrap());
    for (int width : {230, 420, 1200}) {
        host.resize(width, 600);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QRect needed = de->fontMetrics().boundingRect(QRect(0, 0, de->contentsRect().width(), 100000),
                                                            Qt::TextWordWrap, de->text());
        EXPECT_LE(needed.width(), de->contentsRect().width()) << width;
        EXPECT_GE(de->contentsRect().height(), needed.height()) << width;
        EXPECT_FALSE(de->geometry().intersects(date->geometry())) << width;
        EXPECT_LE(date->geometry().right(), date->parentWidget()->width()) << width;
    }
}

TEST_F(AttachmentTest, OpeningWithDataEmptyDataAndDownload)
{
    MailRecord m = makeMail("mid");
    m.attachments = {att("acte.pdf", QByteArray("%PDF-1.4")), att("vide.pdf", QByteArray()),
                     att("../../distant.docx", std::nullopt, QStringLiteral("att-9")), att("rien.txt"),
                     att("panne.pdf", std::nullopt, QStringLiteral("att-bad"))};
    src.pages[""] = {{m}, std::nullopt};
    downloadWith([](const QString& mid, const QString& aid) -> QByteArray {
        if (aid == "att-bad")
            throw core::UserError(QStringLiteral("Téléchargement refusé"));
        return (mid + "/" + aid).toUtf8();
    });
    load();
    ScriptedDialogs dlg;

    _ouvrir_piece_jointe_row(0);
    _ouvrir_piece_jointe_row(0);
    ASSERT_EQ(dlg.callsOf("open").size(), 2u);
    EXPECT_NE(dlg.callsOf("open")[0].text, dlg.callsOf("open")[1].text);   // two separate folders
    EXPECT_EQ(readFile(dlg.callsOf("open")[0].text), "%PDF-1.4");
    EXPECT_TRUE(QFileInfo(dlg.callsOf("open")[0].text).absolutePath().startsWith(QDir(tmp()).filePath("brvmail_pj_")));
    EXPECT_EQ(tmpPjFolders().size(), 2);

    _ouvrir_piece_jointe_row(1);
    ASSERT_EQ(dlg.callsOf("error").size(), 1u);
    EXPECT_EQ(dlg.callsOf("error")[0].title, "Ouvrir");
    EXPECT_EQ(dlg.callsOf("error")[0].text, "Pièce jointe vide ou illisible.");
    int emptyFolders = 0;
    for (const QString& d : tmpPjFolders())
        emptyFolders += QDir(QDir(tmp()).filePath(d)).isEmpty() ? 1 : 0;
    EXPECT_EQ(tmpPjFolders().size(), 3);
    EXPECT_EQ(emptyFolders, 1);   // the new folder stays empty

    _ouvrir_piece_jointe_row(2);
    ASSERT_EQ(dlg.callsOf("open").size(), 3u);
    const QString dl = dlg.callsOf("open")[2].text;
    EXPECT_EQ(QFileInfo(dl).fileName(), "distant.docx");
    EXPECT_EQ(readFile(dl), "mid/att-9");

    _ouvrir_piece_jointe_row(3);
    ASSERT_EQ(dlg.callsOf("error").size(), 2u);
    EXPECT_EQ(dlg.callsOf("error")[1].title, "Ouvrir");
    EXPECT_EQ(dlg.callsOf("error")[1].text, "Pièce jointe indisponible (pas de données).");

    _ouvrir_piece_jointe_row(4);
    ASSERT_EQ(dlg.callsOf("error").size(), 3u);
    EXPECT_EQ(dlg.callsOf("error")[2].title, "Pièce jointe");
    EXPECT_EQ(dlg.callsOf("error")[2].text, "Impossible d'ouvrir la pièce jointe.\n\nTéléchargement refusé");
}

// A double click as the window system delivers it: press, release, double click, release.
void doubleClick(QWidget* w, QPoint p)
{
    const QPointF global = w->mapToGlobal(QPointF(p));
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, QPointF(p), global, Qt::LeftButton,
                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
}

TEST_F(AttachmentTest, DoubleClickOpensAfterTheClickEvenWhenAReloadEndsDuringTheDownload)
{
    MailRecord m = makeMail("mid");
    m.attachments = {att("distant.pdf", std::nullopt, QStringLiteral("att-1"))};
    src.pages[""] = {{m}, std::nullopt};
    load();
    ScriptedDialogs dlg;
    std::atomic<bool> inClick{false}, startedInClick{false};
    downloadWith([this, &inClick, &startedInClick](const QString& mid, const QString& aid) -> QByteArray {
        startedInClick = inClick.load();
        src.hold = false;   // the reload's fetch returns while the file downloads
        QThread::msleep(300);
        return (mid + "/" + aid).toUtf8();
    });
    src.hold = true;
    lire_mails();   // a reload is under way; it replaces the attachment list when it ends
    QListWidget* list = listUi().attachment_list;
    ASSERT_TRUE(list && list->count() == 1);
    inClick = true;
    doubleClick(list->viewport(), list->visualItemRect(list->item(0)).center());
    inClick = false;
    QElapsedTimer t;
    t.start();
    while ((dlg.callsOf("open").empty() || loading_in_progress()) && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    src.hold = false;
    EXPECT_FALSE(startedInClick.load());   // the click was handled before the download began
    ASSERT_EQ(dlg.callsOf("open").size(), 1u);
    EXPECT_EQ(readFile(dlg.callsOf("open")[0].text), "mid/att-1");
    EXPECT_TRUE(dlg.callsOf("error").empty());
}

TEST_F(MailListTest, PageButtonsFollowTokensAndHistory)
{
    src.pages[""] = {numbered(1, 20), QStringLiteral("p2")};
    src.pages["p2"] = {numbered(21, 20), std::nullopt};
    load();
    QPushButton* next = nullptr;
    QPushButton* prev = nullptr;
    for (auto* b : root->findChildren<QPushButton*>()) {
        if (b->text() == "Page suivante")
            next = b;
        if (b->text() == "Page précédente")
            prev = b;
    }
    ASSERT_TRUE(next && prev);
    EXPECT_TRUE(next->isEnabled());
    EXPECT_FALSE(prev->isEnabled());
    next->click();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(mails_affiches().front().id, "21");
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(prev->isEnabled());
    prev->click();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(mails_affiches().front().id, "1");
    EXPECT_FALSE(prev->isEnabled());
    EXPECT_EQ(src.calls.back().second, std::nullopt);
}

TEST_F(MailListTest, ProtonCredentialsAreHandedToTheReaderAtEachLoad)
{
    writeFile(configPath(), R"({"mail_provider": "proton", "proton_bridge_user": " bridge@proton.me ",
                               "proton_bridge_pass": " ancien "})");
    load();
    EXPECT_EQ(core::session().bridgeUser(), "bridge@proton.me");
    EXPECT_EQ(core::session().bridgePass(), "ancien");
    EXPECT_EQ(src.calls.back().first, "proton");
    // Reading only: the file keeps its keys.
    EXPECT_TRUE(core::_load_user_config().contains("proton_bridge_pass"));
}

TEST_F(MailListTest, SearchRowFiltersLoadedMails)
{
    src.pages[""] = {{makeMail("1", "Jean <j@x.fr>", "Facture mars"), makeMail("2", "Paul <p@x.fr>", "Convocation"),
                      makeMail("3", "Anne <a@x.fr>", "Facture avril")},
                     std::nullopt};
    load();
    listUi().search_entry->setText(QStringLiteral("  FACTURE "));
    EXPECT_EQ(mails_affiches().size(), 2u);
    EXPECT_EQ(card_indexes().size(), 2u);
    EXPECT_EQ(listUi().var_sujet.get(), "Sujet : Facture mars");
    listUi().search_entry->setText(QStringLiteral("introuvable"));
    EXPECT_TRUE(mails_affiches().empty());
    EXPECT_EQ(listUi().var_sujet.get(), "Sujet : —");
    EXPECT_EQ(core::appState().var_statut.get(), "📁 Dossier principal cabinet : Desktop/— | 0 mails affichés");
    load();
    EXPECT_TRUE(listUi().search_entry->text().isEmpty());
    EXPECT_EQ(mails_affiches().size(), 3u);
}

TEST_F(MailListTest, ACheckedMailHiddenByTheSearchIsStillFiled)
{
    src.pages[""] = {{makeMail("1", "Jean <j@x.fr>", "Facture mars"), makeMail("2", "Jean <j@x.fr>", "Convocation"),
                      makeMail("3", "Jean <j@x.fr>", "Facture avril")},
                     std::nullopt};
    load();
    card_widget(1)->findChild<QCheckBox*>(QStringLiteral("card_chk"))->click();   // "Convocation"
    card_widget(0)->findChild<QCheckBox*>(QStringLiteral("card_chk"))->click();
    listUi().search_entry->setText(QStringLiteral("facture"));
    ASSERT_EQ(mails_affiches().size(), 2u);
    const std::vector<MailRecord> checked = _get_checked_mails();
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0].id, "1");
    EXPECT_EQ(checked[1].id, "2");
}

TEST_F(MailListTest, ClearingTheSearchShowsTheAppendedPagesAgain)
{
    src.pages[""] = {numbered(1, 20), QStringLiteral("p2")};
    src.pages["p2"] = {numbered(21, 10), std::nullopt};
    load();
    append();
    ASSERT_EQ(card_indexes().size(), 30u);
    listUi().search_entry->setText(QStringLiteral("zzz-aucun"));
    EXPECT_TRUE(card_indexes().empty());
    listUi().search_entry->setText(QString());
    const std::vector<int> idx = card_indexes();
    ASSERT_EQ(idx.size(), 30u);
    EXPECT_EQ(idx.front(), 0);
    EXPECT_EQ(idx.back(), 29);
    EXPECT_EQ(mails_affiches().size(), 30u);
}

}  // namespace

// A file size limit stands in for a full disk: the copy to open cannot be written.
TEST_F(AttachmentTest, CopyThatCannotBeWrittenIsAnErrorNotAnEmptyFileOpened)
{
    MailRecord m = makeMail("mid");
    m.attachments = {att("acte.pdf", QByteArray(100, 'x'))};
    src.pages[""] = {{m}, std::nullopt};
    load();
    ScriptedDialogs dlg;
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 10;
    setrlimit(RLIMIT_FSIZE, &small);
    _ouvrir_piece_jointe_row(0);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(dlg.callsOf("open").empty());
    ASSERT_EQ(dlg.callsOf("error").size(), 1u);
    EXPECT_EQ(dlg.callsOf("error")[0].title, "Pièce jointe");
    EXPECT_TRUE(dlg.callsOf("error")[0].text.startsWith("Impossible d'ouvrir la pièce jointe.\n\nÉcriture impossible : "));
}
