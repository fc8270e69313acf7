#pragma once
// The card list and the reading pane: widgets, drawing, scrolling and the handlers
// behind them. The main window places the two panels.
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "maillist/mail_list.h"

class QWidget;

namespace brv::maillist {

// ---- building (the main window calls these) -----------------------------------------

// Content of the left panel: title, checkbox counter, search row, busy indicator and
// the card list. Installs the displayed-mail count for the status line.
QWidget* build_cards_panel(QWidget* parent);
// The reading pane: header, text area, attachment box.
QWidget* build_reading_pane(QWidget* parent);
// The 120 ms scroll poll, for the life of the card list.
void start_scroll_poll();
// Forgets the widgets and card state of a previous window (a new window is built).
void resetListUi();
// Called after every full load and append (page buttons of the window).
void set_pages_changed_handler(std::function<void()> fn);

// ---- cards --------------------------------------------------------------------------

void render_mail_list_ui(const std::vector<MailRecord>& mails, bool append = false, int start_index = 0);
// The single grey line of the card list ("Aucun mail.", "Erreur messagerie : …").
void show_card_list_line(const QString& text);
void on_mail_card_click(int mail_index);
void _update_mail_card_selection_ui();
// Applies a checkbox change; false when it was refused (the box must uncheck).
// uncheck: called before the refusal box shows, to untick the refused box.
bool _chk_handle_toggle(const MailRecord& mail, bool checked, const std::function<void()>& uncheck = {});
void _chk_reset_all();
QString _mail_id_for_chk(const MailRecord& mail);

// ---- scrolling ----------------------------------------------------------------------

// View of the card list as (top fraction, bottom fraction) of its height.
std::pair<double, double> cards_view_fractions();
void _try_autoload(double bottom_fraction);
void _check_cards_scroll();
void _cards_on_yview(double top, double bottom);
// A user action on the scroll bar (drag, click): marks a user scroll.
void _cards_on_scrollbar();
// Wheel delta (multiples of 120 per notch); returns the units scrolled.
int _cards_on_mousewheel(int delta);
void _cards_bind_mousewheel();
void _cards_unbind_mousewheel();
void _trim_old_cards_ui_if_needed();
// How many of the oldest cards to remove: total cards, position of the first visible
// card, position of the highlighted card among the cards present (if present).
int _trim_plan(int total, int first_visible, std::optional<int> selected_pos);

// Monotonic clock in seconds (tests replace it; empty: the real clock).
double monotonic_now();
void set_monotonic_clock(std::function<double()> clock);

// ---- reading pane -------------------------------------------------------------------

void afficher_mail();
void effacer_lecture();
// Opens the attachment of that row of the attachment box.
void _ouvrir_piece_jointe_row(int row);
void _ouvrir_piece_jointe(const MailRecord& mail, const AttachmentRecord& att);

// ---- search row ---------------------------------------------------------------------

// Puts the keyboard in the search entry, its text selected (the window's search shortcut).
void focus_search_entry();

// Filters the displayed list on the loaded mails (empty: all of them) and redraws.
void appliquer_recherche(const QString& text);

// ---- looking at the widgets (tests, filing) -----------------------------------------

// Mail indexes of the cards present, top first.
std::vector<int> card_indexes();
QWidget* card_widget(int mail_index);

}  // namespace brv::maillist
