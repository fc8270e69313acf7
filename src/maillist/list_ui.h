#pragma once
// Widgets of the mail list and the reading pane, built by the main window through
// build_cards_panel() and build_reading_pane(). Internal to the mail list.
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "core/text_var.h"
#include "mail/mail_record.h"

class QWidget;
class QScrollArea;
class QScrollBar;
class QPlainTextEdit;
class QGroupBox;
class QListWidget;
class QLineEdit;
class QProgressBar;
class QLabel;
class QTimer;

namespace brv::maillist {

struct ListUi {
    // Left panel.
    QPointer<QWidget> left_panel;
    QPointer<QScrollArea> cards_canvas;
    QPointer<QWidget> cards_inner;
    QPointer<QLabel> chk_count_label;
    QPointer<QProgressBar> busy;
    QPointer<QLineEdit> search_entry;
    QPointer<QTimer> scroll_poll;
    core::TextVar var_chk_count{QStringLiteral("0 mail sélectionné")};

    // Reading pane.
    QPointer<QWidget> reading_pane;
    QPointer<QWidget> frame_text;
    QPointer<QWidget> reading_frame;
    QPointer<QPlainTextEdit> text_box;
    QPointer<QWidget> attachment_box;
    QPointer<QLabel> attachment_title;
    QPointer<QListWidget> attachment_list;
    core::TextVar var_sujet{QStringLiteral("Sujet : —")};
    core::TextVar var_de{QStringLiteral("De : —")};
    // "⚠️ adresse réelle : …" under the sender when its name holds another address; empty otherwise.
    core::TextVar var_de_alerte{QString()};
    core::TextVar var_date{QStringLiteral("Date : —")};

    // Page buttons (built by the window, never placed): refreshed after loads.
    std::function<void()> on_pages_changed;
    bool wheel_bound = false;
    int wheel_pending = 0;   // wheel delta not yet scrolled (less than a notch)
    QPointer<QObject> wheel_filter;

    // Card drawing state.
    QHash<QString, int> _SENDER_COLOR_IDX;
    QSet<int> _USED_COLOR_IDX;
    bool _MAIL_CLICK_LOCK = false;
};

ListUi& listUi();
void resetListUi();

// Small pieces shared by the loader and the views.
void clear_search_entry();
void scroll_cards_to_top();
void set_busy_indicator(bool on);
// Cards take clicks and ticks (off while a full load replaces them).
void set_cards_enabled(bool on);
QByteArray download_attachment_bytes(const QString& msg_id, const QString& attachment_id);

}  // namespace brv::maillist
