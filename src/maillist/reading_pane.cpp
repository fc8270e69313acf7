// The reading pane: header, cleaned text, attachment box, read marks, attachment opening.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/accessibility.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/progress.h"
#include "core/theme.h"
#include "mail/mime/addresses.h"
#include "filing/file_open.h"
#include "mail/shown_text.h"
#include "mail/text_clean.h"
#include "maillist/card_text.h"
#include "maillist/list_ui.h"
#include "maillist/list_view.h"
#include "maillist/log.h"
#include "maillist/read_marks.h"

namespace brv::maillist {

namespace {

QFont uiFont(int pt, bool bold = false) { return core::ui_font(pt, bold); }

QLabel* boundLabel(core::TextVar& var, const QFont& font, QWidget* parent, const char* name)
{
    auto* l = new QLabel(var.get(), parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    QObject::connect(&var, &core::TextVar::changed, l, &QLabel::setText);
    return l;
}

// A zero-width space after "@", "." and "<": a long address may break there, so the
// sender wraps at any width instead of running out of the pane.
QString breakableAddress(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        out += c;
        if (c == QLatin1Char('@') || c == QLatin1Char('.') || c == QLatin1Char('<'))
            out += QChar(0x200B);
    }
    return out;
}

// The sender, wrapped, shown whole at every width; the tooltip and screen readers get the
// text as it is.
class SenderLabel : public QLabel {
public:
    explicit SenderLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }
    void setSender(const QString& text)
    {
        setText(breakableAddress(text));
        setToolTip(text);
        setAccessibleName(text);
    }
};

// The sender and the date: one row while both fit (the date on the right), the date under
// the sender when the pane is narrow.
class SenderDateRow : public QWidget {
public:
    SenderDateRow(QLabel* sender, QLabel* date, QWidget* parent) : QWidget(parent), date_(date)
    {
        box_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        box_->setContentsMargins(0, 0, 0, 0);
        box_->setSpacing(8);
        box_->addWidget(sender, 1);
        box_->addWidget(date, 0);
        sender->setParent(this);
        date->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        // Room for the date and about 30 characters of the sender, else one under the other.
        const int need = date_->sizeHint().width() + box_->spacing() + fontMetrics().averageCharWidth() * 30;
        const auto dir = width() >= need ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (box_->direction() != dir) {
            box_->setDirection(dir);
            date_->setAlignment((dir == QBoxLayout::LeftToRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
    }

private:
    QLabel* date_;
    QBoxLayout* box_;
};

// The attachments of the mail the box was built for.
struct ShownAttachments {
    MailRecord mail;
    std::vector<QString> names;
};
ShownAttachments& shown()
{
    static ShownAttachments s;
    return s;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw core::UserError(QStringLiteral("Écriture impossible : %1").arg(path));
    // flush() reports a write that the disk refuses (full disk) before the file is opened.
    if (f.write(bytes) != bytes.size() || !f.flush())
        throw core::UserError(QStringLiteral("Écriture impossible : %1").arg(path));
}

void buildAttachmentBox(const MailRecord& mail)
{
    ListUi& ui = listUi();
    if (ui.attachment_box) {
        delete ui.attachment_box.data();
    }
    if (!ui.frame_text)
        return;
    auto* box = new QFrame(ui.frame_text);
    box->setObjectName(QStringLiteral("attachment_box"));
    box->setFrameShape(QFrame::StyledPanel);
    box->setFixedHeight(340);
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, QColor(core::PANEL));
    box->setPalette(pal);
    auto* boxCol = new QVBoxLayout(box);
    boxCol->setContentsMargins(0, 4, 0, 0);
    boxCol->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("📎 Pièces jointes (%1)").arg(mail.attachments.size()), box);
    title->setObjectName(QStringLiteral("attachment_title"));
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setContentsMargins(8, 0, 8, 0);
    boxCol->addWidget(title);
    auto* inner = new QHBoxLayout;
    inner->setContentsMargins(8, 0, 8, 6);
    inner->setSpacing(4);
    boxCol->addLayout(inner, 1);
    auto* list = new QListWidget(box);
    list->setObjectName(QStringLiteral("attachment_list"));
    core::set_accessible(list, QStringLiteral("Pièces jointes (%1)").arg(mail.attachments.size()),
                         QStringLiteral("Double-clic ou Entrée : ouvrir la pièce jointe"));
    list->setFont(QApplication::font());
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    inner->addWidget(list, 1);

    ShownAttachments& s = shown();
    s.mail = mail;
    s.names.clear();
    if (mail.attachments.empty()) {
        list->addItem(QStringLiteral("Aucune pièce jointe"));
        list->setEnabled(false);
    } else {
        for (const AttachmentRecord& a : mail.attachments) {
            const QString name = filing::_safe_attachment_name(a.filename);
            s.names.push_back(name);
            auto* item = new QListWidgetItem(QStringLiteral("📄 ") + name, list);
            item->setData(Qt::AccessibleTextRole, name);
        }
        QObject::connect(list, &QListWidget::itemActivated, list, [list](QListWidgetItem* item) {
            // Opened once the double click (or Enter) has been handled, with its own copy of the mail:
            // a download keeps the window running meanwhile, and a load finishing then
            // replaces this list (deleting it inside its own event handler would crash).
            const int row = list->row(item);
            const ShownAttachments& s = shown();
            if (row < 0 || row >= int(s.mail.attachments.size()))
                return;
            QTimer::singleShot(0, qApp, [mail = s.mail, a = s.mail.attachments[size_t(row)]] {
                _ouvrir_piece_jointe(mail, a);
            });
        });
    }
    if (auto* l = qobject_cast<QVBoxLayout*>(ui.frame_text->layout())) {
        l->addSpacing(0);
        l->addWidget(box);
    }
    ui.attachment_box = box;
    ui.attachment_title = title;
    ui.attachment_list = list;
}

}  // namespace

QWidget* build_reading_pane(QWidget* parent)
{
    ListUi& ui = listUi();
    auto* pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("reading_pane"));
    auto* col = new QVBoxLayout(pane);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* head = new QWidget(pane);
    auto* headCol = new QVBoxLayout(head);
    headCol->setContentsMargins(14, 2, 14, 2);
    headCol->setSpacing(0);
    auto* lecture = new QLabel(QStringLiteral("📖 Lecture"), head);
    lecture->setFont(uiFont(10, true));
    headCol->addWidget(lecture);
    headCol->addSpacing(2);
    QLabel* sujet = boundLabel(ui.var_sujet, uiFont(11, true), head, "var_sujet");
    sujet->setWordWrap(true);
    sujet->setMaximumWidth(900);
    sujet->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headCol->addWidget(sujet);
    // The sender wraps (never elided), whole at every window size and scale.
    auto* de = new SenderLabel(head);
    de->setObjectName(QStringLiteral("var_de"));
    de->setFont(uiFont(10));
    de->setSender(ui.var_de.get());
    QObject::connect(&ui.var_de, &core::TextVar::changed, de, &SenderLabel::setSender);
    QLabel* date = boundLabel(ui.var_date, uiFont(10), head, "var_date");
    date->setMinimumWidth(0);
    date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* row = new SenderDateRow(de, date, head);
    row->setObjectName(QStringLiteral("sender_date_row"));
    headCol->addWidget(row);
    // The real address, in full, when the sender's name holds another one (never elided).
    QLabel* alerte = boundLabel(ui.var_de_alerte, uiFont(10, true), head, "var_de_alerte");
    alerte->setStyleSheet(core::text_color_style(core::WARNING_TEXT));
    alerte->setWordWrap(true);
    alerte->setVisible(!ui.var_de_alerte.get().isEmpty());
    QObject::connect(&ui.var_de_alerte, &core::TextVar::changed, alerte,
                     [alerte](const QString& t) { alerte->setVisible(!t.isEmpty()); });
    headCol->addWidget(alerte);
    col->addWidget(head);
    core::set_accessible(pane, QStringLiteral("Lecture du mail"));
    core::set_accessible(sujet, QString(), QStringLiteral("Sujet du mail"));
    core::set_accessible(date, QString(), QStringLiteral("Date de réception"));

    auto* frameText = new QWidget(pane);
    frameText->setObjectName(QStringLiteral("frame_text"));
    auto* ftCol = new QVBoxLayout(frameText);
    ftCol->setContentsMargins(4, 2, 4, 4);
    ftCol->setSpacing(6);
    auto* reading = new QFrame(frameText);
    reading->setObjectName(QStringLiteral("reading_frame"));
    auto* rCol = new QVBoxLayout(reading);
    rCol->setContentsMargins(0, 0, 0, 0);
    auto* text = new QPlainTextEdit(reading);
    text->setObjectName(QStringLiteral("text_box"));
    core::set_accessible(text, QStringLiteral("Texte du mail"));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setFont(uiFont(10));
    text->document()->setDocumentMargin(10);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rCol->addWidget(text);
    reading->setMinimumHeight(80);
    reading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ftCol->addWidget(reading, 1);
    col->addWidget(frameText, 1);

    ui.reading_pane = pane;
    ui.frame_text = frameText;
    ui.reading_frame = reading;
    ui.text_box = text;
    return pane;
}

void effacer_lecture()
{
    ListUi& ui = listUi();
    ui.var_sujet.set(QStringLiteral("Sujet : —"));
    ui.var_de.set(QStringLiteral("De : —"));
    ui.var_de_alerte.set(QString());
    ui.var_date.set(QStringLiteral("Date : —"));
    if (ui.text_box)
        ui.text_box->clear();
}

void afficher_mail()
{
    ListState& s = listState();
    if (!s.current || *s.current < 0 || *s.current >= int(s.mails_affiches.size()))
        return;
    const int idx = *s.current;
    MailRecord& mail = s.mails_affiches[size_t(idx)];
    // 2. Read mark.
    mail._is_read = true;
    try {
        ReadIds& ids = _load_read_ids();
        if (const auto sid = _mail_stable_id(mail)) {
            ids.add(*sid);
            _save_read_ids();
        }
    } catch (...) {
        core::log_current_failure(lcMaillist(), "read mark write");
    }
    // 3. Its card shows it read.
    _update_visible_row_mail_state(idx, mail);
    // 4. Subject, sender and date lines.
    ListUi& ui = listUi();
    ui.var_sujet.set(QStringLiteral("Sujet : ") + mail.subject);
    ui.var_de.set(QStringLiteral("De : ") + mail.from);
    ui.var_de_alerte.set(mail::sender_address_marker(mail.from, mail::mime::sender_address(mail)));
    ui.var_date.set(QStringLiteral("Date : ") + _format_date_fr_reading(mail.date));
    // 5. The cleaned mail text, from its top.
    if (ui.text_box) {
        ui.text_box->setPlainText(mail::nettoyer_texte(mail.body));
        ui.text_box->verticalScrollBar()->setValue(0);
    }
    // 6-7. The attachments box.
    buildAttachmentBox(mail);
}

void _ouvrir_piece_jointe_row(int row)
{
    const ShownAttachments& s = shown();
    if (row < 0 || row >= int(s.mail.attachments.size()))
        return;
    // Copies: showing another mail meanwhile replaces what the box was built for.
    const MailRecord mail = s.mail;
    const AttachmentRecord a = mail.attachments[size_t(row)];
    _ouvrir_piece_jointe(mail, a);
}

namespace {

// Opens the copy with the desktop's application for its type; says so when there is none.
void openCopy(QWidget* parent, const QString& path)
{
    if (filing::refuse_executable(parent, path))
        return;
    if (core::dialogs().openFileWithDefaultApp(QDir::cleanPath(QFileInfo(path).absoluteFilePath())))
        return;
    const QString suffix = QFileInfo(path).suffix();
    qCWarning(lcMaillist) << "no application opened the attachment" << path;
    core::dialogs().warning(parent, QStringLiteral("Pièce jointe"),
                            QStringLiteral("Aucune application ne sait ouvrir ce type de fichier%1.\n\n"
                                           "Installe un logiciel pour ce format, ou range la pièce jointe "
                                           "puis ouvre-la depuis son dossier.\n\nFichier : %2")
                                .arg(suffix.isEmpty() ? QString() : QStringLiteral(" (.%1)").arg(suffix),
                                     QFileInfo(path).fileName()));
}

}  // namespace

void _ouvrir_piece_jointe(const MailRecord& mail, const AttachmentRecord& att)
{
    QWidget* parent = core::_ui_dialog_parent(nullptr);
    try {
        try {
            filing::nettoyer_tmp_pj(7);
        } catch (...) {
            core::log_current_failure(lcMaillist(), "old attachment folders clean-up");
        }
        // A program, a script or a shortcut is neither downloaded nor written.
        if (filing::refuse_executable(parent, filing::_safe_attachment_name(att.filename)))
            return;
        const QString dir = filing::_new_tmp_pj_dir();
        const QString target = dir + QLatin1Char('/') + filing::_safe_attachment_name(att.filename);
        if (att.data) {
            if (att.data->isEmpty()) {
                core::dialogs().error(parent, QStringLiteral("Ouvrir"), QStringLiteral("Pièce jointe vide ou illisible."));
                return;
            }
            writeBytes(target, *att.data);
            openCopy(parent, target);
            return;
        }
        if (att.attachmentId && !att.attachmentId->isEmpty() && !mail.id.isEmpty()) {
            // The download runs off the UI thread; the window keeps painting meanwhile.
            const QString mid = mail.id, aid = *att.attachmentId;
            const QByteArray bytes = core::runWithProgress(parent, QStringLiteral("Pièce jointe"),
                                                           QStringLiteral("Téléchargement de la pièce jointe…"),
                                                           [mid, aid] { return download_attachment_bytes(mid, aid); });
            writeBytes(target, bytes);
            openCopy(parent, target);
            return;
        }
        core::dialogs().error(parent, QStringLiteral("Ouvrir"), QStringLiteral("Pièce jointe indisponible (pas de données)."));
    } catch (const std::exception& e) {
        core::dialogs().error(parent, QStringLiteral("Pièce jointe"),
                              QStringLiteral("Impossible d'ouvrir la pièce jointe.\n\n") + core::errorText(e));
    } catch (...) {
        core::log_current_failure(lcMaillist(), "attachment opening");
        core::dialogs().error(parent, QStringLiteral("Pièce jointe"),
                              QStringLiteral("Impossible d'ouvrir la pièce jointe.\n\n"));
    }
}

}  // namespace brv::maillist
