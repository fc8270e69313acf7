// The card list of the left panel: drawing, clicks, checkboxes, scrolling, trimming.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "core/accessibility.h"
#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/theme.h"
#include "mail/mime/addresses.h"
#include "filing/filed_marks.h"
#include "mail/shown_text.h"
#include "maillist/card_text.h"
#include "maillist/list_ui.h"
#include "maillist/list_view.h"
#include "maillist/log.h"

namespace brv::maillist {

namespace {

constexpr int FULL_DRAW_MAX = 20;
constexpr double AUTOLOAD_THRESHOLD = 0.95;
constexpr double AUTOLOAD_COOLDOWN_SEC = 0.8;
constexpr int TRIM_ABOVE = 280;
constexpr double TRIM_MIN_TOP = 0.25;
constexpr int TRIM_MAX = 40;
constexpr int TRIM_KEEP_RECENT = 60;
constexpr int TRIM_KEEP_ABOVE_VIEW = 20;

const char* kCardBg = "#ffffff";
const char* kCardSelectedBg = "#dfe8f3";
const QString CHK_SENDER_MSG =
    QStringLiteral("Vous pouvez sélectionner plusieurs mails uniquement s'ils proviennent du même expéditeur.");

std::function<double()>& clockSlot()
{
    static std::function<double()> c;
    return c;
}

QFont uiFont(int pt, bool bold = false) { return core::ui_font(pt, bold); }

void setBg(QWidget* w, const QColor& c) { core::set_background(w, c); }

void setFg(QWidget* w, const QColor& c) { core::set_foreground(w, c); }

// The badge: a filled circle with the sender's initials.
class Badge : public QWidget {
public:
    Badge(QString initials, QColor bg, QColor fg, QWidget* parent)
        : QWidget(parent), initials_(std::move(initials)), bg_(bg), fg_(fg)
    {
        setFixedSize(58, 58);
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    QString initials() const { return initials_; }
    QColor color() const { return bg_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(bg_);
        p.setBrush(bg_);
        p.drawEllipse(QRectF(2, 2, 54, 54));
        p.setPen(fg_);
        p.setFont(uiFont(12, true));
        p.drawText(QRectF(0, 0, 58, 58), Qt::AlignCenter, initials_);
    }

private:
    QString initials_;
    QColor bg_, fg_;
};

// The badge and text columns: a press of the first button opens the mail.
class ClickArea : public QWidget {
public:
    ClickArea(int idx, QWidget* parent) : QWidget(parent), idx_(idx) {}

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton) {
            e->accept();
            on_mail_card_click(idx_);
            return;
        }
        QWidget::mousePressEvent(e);
    }

private:
    int idx_;
};

// While the pointer is over the card canvas, the application's wheel events scroll it.
class WheelFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::Wheel)
            return false;
        auto* w = static_cast<QWheelEvent*>(e);
        _cards_on_mousewheel(w->angleDelta().y());
        e->accept();
        return true;
    }
};

class ViewportWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Enter)
            _cards_bind_mousewheel();
        else if (e->type() == QEvent::Leave || e->type() == QEvent::Hide)
            _cards_unbind_mousewheel();
        return false;
    }
};

QScrollBar* scrollBar()
{
    return listUi().cards_canvas ? listUi().cards_canvas->verticalScrollBar() : nullptr;
}

QVBoxLayout* innerLayout()
{
    return listUi().cards_inner ? qobject_cast<QVBoxLayout*>(listUi().cards_inner->layout()) : nullptr;
}

// Cards present, top first.
std::vector<QWidget*> cards()
{
    std::vector<QWidget*> out;
    QVBoxLayout* l = innerLayout();
    if (!l)
        return out;
    for (int i = 0; i < l->count(); ++i) {
        QWidget* w = l->itemAt(i)->widget();
        if (w && w->property("mail_index").isValid())
            out.push_back(w);
    }
    return out;
}

// Lets the layout and the scroll area catch up, so geometry and scroll range are current.
void syncLayout()
{
    if (!listUi().cards_inner)
        return;
    if (QLayout* l = listUi().cards_inner->layout())
        l->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Removes everything the card frame holds (except its final stretch).
void clearInner()
{
    QVBoxLayout* l = innerLayout();
    if (!l)
        return;
    for (int i = l->count() - 1; i >= 0; --i) {
        QLayoutItem* it = l->itemAt(i);
        if (it->widget()) {
            QWidget* w = it->widget();
            l->removeWidget(w);
            delete w;
        }
    }
}

void insertInInner(QWidget* w)
{
    QVBoxLayout* l = innerLayout();
    if (!l)
        return;
    l->insertWidget(l->count() - 1, w);   // before the final stretch
}

int badgeIndexFor(const QString& from)
{
    ListUi& ui = listUi();
    const QString key = _mail_card_one_line(from).trimmed().toLower();
    auto it = ui._SENDER_COLOR_IDX.find(key);
    if (it != ui._SENDER_COLOR_IDX.end())
        return it.value();
    int idx = _badge_hash_index(key);
    if (ui._USED_COLOR_IDX.size() < BADGE_PALETTE_SIZE) {
        while (ui._USED_COLOR_IDX.contains(idx))
            idx = (idx + 1) % BADGE_PALETTE_SIZE;
    }
    ui._SENDER_COLOR_IDX.insert(key, idx);
    ui._USED_COLOR_IDX.insert(idx);
    return idx;
}

QLabel* textLabel(const QString& text, const QFont& font, const QString& fg, QWidget* parent, const char* name)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    setFg(l, QColor(fg));
    return l;
}

QWidget* buildCard(const MailRecord& mail, int idx, const QSet<QString>& filed)
{
    const ListState& s = listState();
    const QColor bg(s.mail_card_selected_idx && *s.mail_card_selected_idx == idx ? kCardSelectedBg : kCardBg);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("mail_card"));
    card->setProperty("mail_index", idx);
    card->setFrameShape(QFrame::NoFrame);
    setBg(card, bg);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(0);

    // Checkbox column.
    auto* chkCol = new QVBoxLayout;
    chkCol->setContentsMargins(0, 14, 8, 0);
    auto* chk = new QCheckBox(card);
    chk->setObjectName(QStringLiteral("card_chk"));
    chk->setAccessibleName(QStringLiteral("Sélectionner le mail de %1").arg(_mail_card_one_line(mail.from)));
    chk->setChecked(s._chk_selected_mail_ids.contains(_mail_id_for_chk(mail)));
    QObject::connect(chk, &QCheckBox::clicked, chk, [chk, idx](bool checked) {
        // The refusal box runs the event loop: a load ending meanwhile redraws the cards,
        // this checkbox included, and replaces the list.
        const QPointer<QCheckBox> guard(chk);
        const auto& list = listState().mails_affiches;
        bool kept = false;
        if (idx >= 0 && idx < int(list.size())) {
            const MailRecord mail = list[size_t(idx)];
            // A refused box is unticked before the refusal shows, not after it is closed.
            kept = _chk_handle_toggle(mail, checked, [guard] {
                if (guard) {
                    const QSignalBlocker b(guard.data());
                    guard->setChecked(false);
                }
            });
        }
        if (!kept && guard) {
            const QSignalBlocker b(guard.data());
            guard->setChecked(false);
        }
    });
    chkCol->addWidget(chk);
    chkCol->addStretch(1);
    row->addLayout(chkCol);

    // Badge column.
    auto* badgeArea = new ClickArea(idx, card);
    auto* badgeCol = new QVBoxLayout(badgeArea);
    badgeCol->setContentsMargins(0, 0, 10, 2);
    const int badgeIdx = badgeIndexFor(mail.from);
    const auto [badgeBg, badgeFg] = _mail_card_badge_colors(mail.from, badgeIdx);
    auto* badge = new Badge(_mail_card_initials(mail.from), QColor(badgeBg), QColor(badgeFg), badgeArea);
    badge->setObjectName(QStringLiteral("card_badge"));
    badge->setProperty("badge_index", badgeIdx);
    badgeCol->addWidget(badge);
    badgeCol->addStretch(1);
    row->addWidget(badgeArea, 0, Qt::AlignTop);

    // Text column.
    const bool isFiled = filed.contains(filing::_mail_unique_id(mail));
    const QString fg = _draw_mail_fg(mail, isFiled);
    QString sender = _mail_card_one_line(mail.from);
    if (sender.isEmpty())
        sender = QStringLiteral("Inconnu");
    QString subject = _mail_card_one_line(mail.subject);
    if (subject.isEmpty())
        subject = QStringLiteral("Sans sujet");
    const QString preview = _mail_card_one_line(resume_simple(mail.body, 140));

    auto* textArea = new ClickArea(idx, card);
    auto* textCol = new QVBoxLayout(textArea);
    textCol->setContentsMargins(0, 0, 0, 0);
    textCol->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(textLabel(_mail_card_ellipsis(sender, 34), uiFont(10, true), fg, textArea, "card_from"), 1);
    auto* date = textLabel(_mail_card_date_short(mail.date), uiFont(8), QStringLiteral("#888888"), textArea, "card_date");
    date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(date, 0);
    textCol->addLayout(top);
    // A display name that holds another address than the real one: the real one, in full.
    const QString marker = mail::sender_address_marker(mail.from, mail::mime::sender_address(mail));
    if (!marker.isEmpty())
        textCol->addWidget(textLabel(marker, uiFont(8, true), core::WARNING_TEXT, textArea, "card_sender_warning"));
    textCol->addWidget(textLabel(_mail_card_ellipsis(subject, 62), uiFont(10), fg, textArea, "card_subject"));
    textCol->addWidget(textLabel(_mail_card_ellipsis(preview, 82), uiFont(8), fg, textArea, "card_preview"));
    row->addWidget(textArea, 1);
    card->setAccessibleName(_card_accessible_name(mail, isFiled));
    card->setAccessibleDescription(preview);
    return card;
}

}  // namespace

// ---- clock --------------------------------------------------------------------------

double monotonic_now()
{
    if (clockSlot())
        return clockSlot()();
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return double(t.nsecsElapsed()) / 1e9 + 1000.0;
}

void set_monotonic_clock(std::function<double()> clock) { clockSlot() = std::move(clock); }

// ---- building -----------------------------------------------------------------------

ListUi& listUi()
{
    static ListUi ui;
    return ui;
}

void resetListUi()
{
    ListUi& ui = listUi();
    _cards_unbind_mousewheel();
    ui._SENDER_COLOR_IDX.clear();
    ui._USED_COLOR_IDX.clear();
    ui._MAIL_CLICK_LOCK = false;
    ui.on_pages_changed = nullptr;
    ui.var_chk_count.set(_chk_counter_label(0));
    ui.var_sujet.set(QStringLiteral("Sujet : —"));
    ui.var_de.set(QStringLiteral("De : —"));
    ui.var_de_alerte.set(QString());
    ui.var_date.set(QStringLiteral("Date : —"));
}

void set_pages_changed_handler(std::function<void()> fn) { listUi().on_pages_changed = std::move(fn); }

QWidget* build_cards_panel(QWidget* parent)
{
    ListUi& ui = listUi();
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("cards_panel"));
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("📬 Derniers mails"), panel);
    title->setFont(uiFont(13, true));
    titleRow->addWidget(title, 1);
    auto* busy = new QProgressBar(panel);
    busy->setObjectName(QStringLiteral("cards_busy"));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(120, 10);
    busy->setVisible(false);
    titleRow->addWidget(busy, 0, Qt::AlignVCenter);
    col->addLayout(titleRow);
    col->addSpacing(2);

    auto* counter = new QLabel(ui.var_chk_count.get(), panel);
    counter->setObjectName(QStringLiteral("var_chk_count"));
    counter->setFont(uiFont(9));
    setFg(counter, QColor(core::MUTED));
    QObject::connect(&ui.var_chk_count, &core::TextVar::changed, counter, &QLabel::setText);
    col->addWidget(counter);
    col->addSpacing(6);

    // Search row.
    auto* searchRow = new QHBoxLayout;
    auto* searchLabel = new QLabel(QStringLiteral("🔎 Recherche :"), panel);
    searchLabel->setFont(uiFont(11, true));
    searchRow->addWidget(searchLabel);
    auto* entry = new QLineEdit(panel);
    entry->setObjectName(QStringLiteral("search_entry"));
    core::set_accessible(entry, QStringLiteral("Recherche dans les mails"),
                         QStringLiteral("Filtre la liste par expéditeur, sujet ou texte. Raccourci : Ctrl+F"));
    searchLabel->setBuddy(entry);
    entry->setFont(uiFont(12));
    searchRow->addWidget(entry, 1);
    auto* clear = new QPushButton(QStringLiteral("✖"), panel);
    clear->setObjectName(QStringLiteral("search_clear"));
    clear->setFont(uiFont(11));
    clear->setCursor(Qt::PointingHandCursor);
    clear->setToolTip(QStringLiteral("Effacer la recherche"));
    core::set_accessible(clear, QStringLiteral("Effacer la recherche"));
    searchRow->addWidget(clear);
    QObject::connect(entry, &QLineEdit::textChanged, entry, [](const QString& t) { appliquer_recherche(t); });
    QObject::connect(clear, &QPushButton::clicked, entry, [entry] { entry->clear(); });
    col->addLayout(searchRow);
    col->addSpacing(6);

    auto* canvas = new QScrollArea(panel);
    canvas->setObjectName(QStringLiteral("cards_canvas"));
    core::set_accessible(canvas, QStringLiteral("Derniers mails"));
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->setWidgetResizable(true);
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("cards_inner"));
    setBg(inner, QColor(core::PANEL));
    auto* innerCol = new QVBoxLayout(inner);
    innerCol->setContentsMargins(8, 0, 8, 10);
    innerCol->setSpacing(10);
    innerCol->addStretch(1);
    canvas->setWidget(inner);
    setBg(canvas->viewport(), QColor(core::PANEL));
    col->addWidget(canvas, 1);
    col->addSpacing(6);

    QScrollBar* sb = canvas->verticalScrollBar();
    QObject::connect(sb, &QScrollBar::actionTriggered, canvas, [](int) { _cards_on_scrollbar(); });
    auto yview = [] {
        try {
            const auto [t, b] = cards_view_fractions();
            _cards_on_yview(t, b);
        } catch (...) {
            core::log_current_failure(lcMaillist(), "card list scroll position");
        }
    };
    QObject::connect(sb, &QScrollBar::valueChanged, canvas, yview);
    QObject::connect(sb, &QScrollBar::rangeChanged, canvas, yview);
    canvas->viewport()->installEventFilter(new ViewportWatcher(canvas));

    ui.left_panel = panel;
    ui.cards_canvas = canvas;
    ui.cards_inner = inner;
    ui.chk_count_label = counter;
    ui.busy = busy;
    ui.search_entry = entry;
    core::appState().displayedMailCount = [] { return int(listState().mails_affiches.size()); };
    return panel;
}

void start_scroll_poll()
{
    ListUi& ui = listUi();
    if (!ui.cards_canvas || ui.scroll_poll)
        return;
    auto* t = new QTimer(ui.cards_canvas);
    t->setInterval(120);
    QObject::connect(t, &QTimer::timeout, t, [] { _check_cards_scroll(); });
    t->start();
    ui.scroll_poll = t;
}

void focus_search_entry()
{
    if (QLineEdit* e = listUi().search_entry) {
        e->setFocus(Qt::ShortcutFocusReason);
        e->selectAll();
    }
}

void clear_search_entry()
{
    if (QLineEdit* e = listUi().search_entry) {
        const QSignalBlocker b(e);
        e->clear();
    }
}

void set_busy_indicator(bool on)
{
    if (listUi().busy)
        listUi().busy->setVisible(on);
}

void set_cards_enabled(bool on)
{
    if (listUi().cards_inner)
        listUi().cards_inner->setEnabled(on);
}

void scroll_cards_to_top()
{
    syncLayout();
    if (QScrollBar* sb = scrollBar())
        sb->setValue(sb->minimum());
}

// ---- drawing ------------------------------------------------------------------------

void render_mail_list_ui(const std::vector<MailRecord>& mails, bool append, int start_index)
{
    ListUi& ui = listUi();
    ListState& s = listState();
    if (!append) {
        clearInner();
        ui._SENDER_COLOR_IDX.clear();
        ui._USED_COLOR_IDX.clear();
    }
    QSet<QString> filed;
    try {
        filed = filing::_get_pj_ranged_set();
    } catch (...) {
        core::log_current_failure(lcMaillist(), "filed marks for the cards");
    }
    if (!append && s.mail_card_selected_idx
        && (*s.mail_card_selected_idx < 0 || *s.mail_card_selected_idx >= int(mails.size())))
        s.mail_card_selected_idx.reset();
    const size_t n = append ? mails.size() : std::min(mails.size(), size_t(FULL_DRAW_MAX));
    if (n == 0) {
        show_card_list_line(QStringLiteral("Aucun mail."));
        return;
    }
    if (!ui.cards_inner)
        return;
    ui.cards_inner->setUpdatesEnabled(false);
    for (size_t i = 0; i < n; ++i) {
        const int idx = append ? start_index + int(i) : int(i);
        insertInInner(buildCard(mails[i], idx, filed));
    }
    ui.cards_inner->setUpdatesEnabled(true);
    syncLayout();
}

void show_card_list_line(const QString& text)
{
    clearInner();
    if (!listUi().cards_inner)
        return;
    auto* l = new QLabel(text, listUi().cards_inner);
    l->setObjectName(QStringLiteral("cards_line"));
    l->setFont(uiFont(10));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setContentsMargins(8, 8, 8, 8);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFg(l, QColor(core::MUTED));
    setBg(l, QColor(core::PANEL));
    insertInInner(l);
    syncLayout();
}

std::vector<int> card_indexes()
{
    std::vector<int> out;
    for (QWidget* c : cards())
        out.push_back(c->property("mail_index").toInt());
    return out;
}

QWidget* card_widget(int mail_index)
{
    for (QWidget* c : cards())
        if (c->property("mail_index").toInt() == mail_index)
            return c;
    return nullptr;
}

// ---- clicks and state ---------------------------------------------------------------

void _update_mail_card_selection_ui()
{
    const auto sel = listState().mail_card_selected_idx;
    for (QWidget* c : cards()) {
        const int idx = c->property("mail_index").toInt();
        setBg(c, QColor(sel && *sel == idx ? kCardSelectedBg : kCardBg));
    }
}

void on_mail_card_click(int mail_index)
{
    ListUi& ui = listUi();
    if (ui._MAIL_CLICK_LOCK || listState()._FULL_LOADING)
        return;
    ui._MAIL_CLICK_LOCK = true;
    QScrollBar* sb = scrollBar();
    const int view = sb ? sb->value() : 0;
    try {
        listState().mail_card_selected_idx = mail_index;
        _update_mail_card_selection_ui();
        listState().current = mail_index;
        afficher_mail();
    } catch (...) {
        core::log_current_failure(lcMaillist(), "card selection and display");
    }
    if (sb)
        sb->setValue(view);
    ui._MAIL_CLICK_LOCK = false;
}

void _update_visible_row_mail_state(int mail_index, const MailRecord& mail)
{
    try {
        QWidget* c = card_widget(mail_index);
        if (!c)
            return;
        const QColor fg(_compute_mail_fg(mail));
        for (const char* name : {"card_from", "card_subject", "card_preview"})
            if (auto* l = c->findChild<QLabel*>(QLatin1String(name)))
                setFg(l, fg);
        c->setAccessibleName(_card_accessible_name(mail, filing::_get_pj_ranged_set().contains(filing::_mail_unique_id(mail))));
    } catch (...) {
        core::log_current_failure(lcMaillist(), "card colour refresh");
    }
}

// ---- checkboxes ---------------------------------------------------------------------

QString _mail_id_for_chk(const MailRecord& mail)
{
    const QString uid = filing::_mail_unique_id(mail);
    return uid.isEmpty() ? _mail_scroll_key(mail) : uid;
}

bool _chk_handle_toggle(const MailRecord& mail, bool checked, const std::function<void()>& uncheck)
{
    ListState& s = listState();
    const QString id = _mail_id_for_chk(mail);
    if (id.isEmpty())
        return false;
    // The cards of a list being replaced: a tick there would outlive its card.
    if (checked && s._FULL_LOADING)
        return false;
    if (checked) {
        const QString sender = _sender_key(mail);
        if (!s._chk_selected_mail_ids.isEmpty() && !s._chk_ref_sender_email.isEmpty()
            && s._chk_ref_sender_email != sender) {
            if (uncheck)
                uncheck();
            core::dialogs().info(nullptr, QStringLiteral("Sélection"), CHK_SENDER_MSG);
            return false;
        }
        s._chk_selected_mail_ids.insert(id);
        if (s._chk_ref_sender_email.isEmpty())
            s._chk_ref_sender_email = sender;
    } else {
        s._chk_selected_mail_ids.remove(id);
        if (s._chk_selected_mail_ids.isEmpty())
            s._chk_ref_sender_email.clear();
    }
    listUi().var_chk_count.set(_chk_counter_label(_chk_selected_count()));
    return true;
}

void _chk_reset_all()
{
    ListState& s = listState();
    s._chk_selected_mail_ids.clear();
    s._chk_ref_sender_email.clear();
    for (QWidget* c : cards())
        if (auto* chk = c->findChild<QCheckBox*>(QStringLiteral("card_chk"))) {
            const QSignalBlocker b(chk);
            chk->setChecked(false);
        }
    listUi().var_chk_count.set(_chk_counter_label(0));
}

// ---- scrolling ----------------------------------------------------------------------

std::pair<double, double> cards_view_fractions()
{
    QScrollBar* sb = scrollBar();
    if (!sb)
        return {0.0, 1.0};
    const double total = double(sb->maximum() - sb->minimum() + sb->pageStep());
    if (total <= 0.0 || sb->maximum() <= sb->minimum())
        return {0.0, 1.0};
    const double top = double(sb->value() - sb->minimum()) / total;
    const double bottom = double(sb->value() - sb->minimum() + sb->pageStep()) / total;
    return {top, std::min(1.0, bottom)};
}

void _try_autoload(double bottom_fraction)
{
    ListState& s = listState();
    if (!s._INITIAL_LOAD_DONE || !s._AUTOLOAD_ENABLED)
        return;
    if (s._APPEND_LOADING || s._FULL_LOADING || !s.next_page_token)
        return;
    const double now = monotonic_now();
    if (now < s._APPEND_BLOCK_UNTIL_TS)
        return;
    if (now - s._LAST_AUTOLOAD_TS < AUTOLOAD_COOLDOWN_SEC)
        return;
    if (!(bottom_fraction > AUTOLOAD_THRESHOLD))
        return;
    s._LAST_AUTOLOAD_TS = now;
    _append_next_page_if_needed();
}

void _check_cards_scroll()
{
    try {
        _try_autoload(cards_view_fractions().second);
    } catch (...) {
        core::log_current_failure(lcMaillist(), "card list scroll poll");
    }
}

void _cards_on_yview(double, double bottom) { _try_autoload(bottom); }

void _cards_on_scrollbar() { listState()._AUTOLOAD_ENABLED = true; }

int _cards_on_mousewheel(int delta)
{
    // Trackpads and fine wheels send deltas below a notch (120): they add up until they
    // make one. A change of direction drops what was left of the other way.
    ListUi& ui = listUi();
    if ((ui.wheel_pending > 0 && delta < 0) || (ui.wheel_pending < 0 && delta > 0))
        ui.wheel_pending = 0;
    ui.wheel_pending += delta;
    const int units = -(ui.wheel_pending / 120);
    ui.wheel_pending %= 120;
    if (units == 0)
        return 0;
    listState()._AUTOLOAD_ENABLED = true;
    if (QScrollBar* sb = scrollBar()) {
        const int step = std::max(1, listUi().cards_canvas->viewport()->height() / 10);
        sb->setValue(sb->value() + units * step);
    }
    return units;
}

void _cards_bind_mousewheel()
{
    ListUi& ui = listUi();
    if (ui.wheel_bound || !qApp)
        return;
    if (!ui.wheel_filter)
        ui.wheel_filter = new WheelFilter(qApp);
    qApp->installEventFilter(ui.wheel_filter);
    ui.wheel_bound = true;
}

void _cards_unbind_mousewheel()
{
    ListUi& ui = listUi();
    if (!ui.wheel_bound)
        return;
    if (ui.wheel_filter && qApp)
        qApp->removeEventFilter(ui.wheel_filter);
    ui.wheel_bound = false;
}

int _trim_plan(int total, int first_visible, std::optional<int> selected_pos)
{
    if (total <= TRIM_ABOVE)
        return 0;
    const int protect_from = std::max(0, first_visible - TRIM_KEEP_ABOVE_VIEW);
    const int recent_start = std::max(0, total - TRIM_KEEP_RECENT);
    int limit = std::min(total - TRIM_KEEP_RECENT, protect_from);
    if (selected_pos)
        limit = std::min(limit, std::max(0, *selected_pos - 2));
    if (limit <= 0)
        return 0;
    int n = 0;
    for (int pos = 0; pos < std::min(TRIM_MAX, limit); ++pos) {
        if (pos >= protect_from || pos >= recent_start)
            break;
        if (selected_pos && std::abs(pos - *selected_pos) <= 2)
            break;
        ++n;
    }
    return n;
}

void _trim_old_cards_ui_if_needed()
{
    try {
        std::vector<QWidget*> present = cards();
        const int total = int(present.size());
        if (total <= TRIM_ABOVE)
            return;
        if (cards_view_fractions().first < TRIM_MIN_TOP)
            return;
        QScrollBar* sb = scrollBar();
        if (!sb)
            return;
        syncLayout();
        const int v = sb->value();
        const int vh = listUi().cards_canvas->viewport()->height();
        int first = -1, last = -1;
        for (int i = 0; i < total; ++i) {
            const QRect g = present[size_t(i)]->geometry();
            if (g.height() <= 0)
                continue;
            if (g.bottom() >= v && g.top() < v + vh) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        if (first < 0)
            first = last = total;
        std::optional<int> selPos;
        if (const auto sel = listState().mail_card_selected_idx) {
            for (int i = 0; i < total; ++i)
                if (present[size_t(i)]->property("mail_index").toInt() == *sel) {
                    selPos = i;
                    break;
                }
        }
        const int n = _trim_plan(total, first, selPos);
        if (n <= 0)
            return;
        const int shift = present[size_t(n)]->y() - present[0]->y();
        QVBoxLayout* l = innerLayout();
        for (int i = 0; i < n; ++i) {
            l->removeWidget(present[size_t(i)]);
            delete present[size_t(i)];
        }
        syncLayout();
        sb->setValue(v - shift);
    } catch (...) {
        core::log_current_failure(lcMaillist(), "old cards trim");
    }
}

}  // namespace brv::maillist
