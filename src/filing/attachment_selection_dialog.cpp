#include "filing/attachment_selection_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/dialogs.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/progress.h"
#include "filing/file_open.h"
#include "filing/log.h"
#include "mail/mail_source.h"

namespace brv::filing {

namespace {

QByteArray downloadBytes(const QString& msgId, const QString& attId)
{
    return mail::mail_source().downloadAttachment(msgId, attId);
}

// The extension of a name the way a path splitter sees it: from the last dot that is
// not part of the leading dots ("archive.tar.gz" → ".gz", ".profile" → "").
QString extensionOf(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    int firstNonDot = 0;
    while (firstNonDot < name.size() && name.at(firstNonDot) == QLatin1Char('.'))
        ++firstNonDot;
    return dot > firstNonDot ? name.mid(dot) : QString();
}

const QString kTitle = QStringLiteral("📎 Sélection des pièces jointes");

}  // namespace

QString _safe_att_filename(const mail::AttachmentRecord& att)
{
    const QString name = att.filename.isEmpty() ? QStringLiteral("piece_jointe") : att.filename;
    return _safe_attachment_name(name);
}

QString renamed_attachment_name(const QString& answer, const QString& currentName)
{
    QString name = _safe_attachment_name(answer.trimmed());
    if (extensionOf(name).isEmpty()) {
        const QString ext = extensionOf(currentName);
        if (!ext.isEmpty())
            name += ext;
    }
    return name;
}

AttachmentSelectionDialog::AttachmentSelectionDialog(QWidget* parent, std::vector<mail::AttachmentRecord> attachments,
                                                     QString mailId)
    : QDialog(parent), atts_(std::move(attachments)), mailId_(std::move(mailId))
{
    setWindowTitle(kTitle);
    resize(900, 650);
    setMinimumSize(800, 550);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Coche uniquement les pièces jointes à ranger (ORIG/PDF)."), this));
    layout->addWidget(new QLabel(QStringLiteral("💡 Double-clique sur une pièce jointe pour l’ouvrir"), this));

    auto* scroll = new QScrollArea(this);
    scroll->setFixedHeight(420);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    auto* list = new QVBoxLayout(inner);
    QFont font = QApplication::font();
    font.setPointSize(13);
    for (const auto& att : atts_) {
        const QString shown = _safe_att_filename(att);
        names_.push_back(shown);
        auto* cb = new QCheckBox(shown, inner);
        cb->setFont(font);
        cb->setChecked(false);
        cb->installEventFilter(this);
        list->addWidget(cb);
        boxes_.push_back(cb);
    }
    list->addStretch(1);
    scroll->setWidget(inner);
    layout->addWidget(scroll);

    auto* row = new QHBoxLayout();
    auto* all = new QPushButton(QStringLiteral("Tout cocher"), this);
    auto* none = new QPushButton(QStringLiteral("Tout décocher"), this);
    auto* rename = new QPushButton(QStringLiteral("Renommer…"), this);
    auto* ok = new QPushButton(QStringLiteral("Ranger la sélection ✅"), this);
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
    for (auto* b : {all, none, rename, ok, cancel})
        b->setAutoDefault(false);
    row->addWidget(all);
    row->addWidget(none);
    row->addWidget(rename);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);

    connect(all, &QPushButton::clicked, this, [this] { tickAll(true); });
    connect(none, &QPushButton::clicked, this, [this] { tickAll(false); });
    connect(rename, &QPushButton::clicked, this, &AttachmentSelectionDialog::renameTicked);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    core::set_dialog_buttons(this, ok, cancel);
}

QPushButton* AttachmentSelectionDialog::button(const QString& text) const
{
    for (auto* b : findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

std::vector<mail::AttachmentRecord> AttachmentSelectionDialog::selection() const
{
    std::vector<mail::AttachmentRecord> out;
    for (size_t i = 0; i < boxes_.size(); ++i) {
        if (!boxes_[i]->isChecked())
            continue;
        mail::AttachmentRecord copy = atts_[i];
        copy.filename = names_[i];
        copy._renamed = names_[i] != _safe_att_filename(atts_[i]);   // typed in "Renommer…": honoured
        out.push_back(std::move(copy));
    }
    return out;
}

void AttachmentSelectionDialog::tickAll(bool on)
{
    for (auto* b : boxes_)
        b->setChecked(on);
}

void AttachmentSelectionDialog::renameTicked()
{
    int ticked = -1, count = 0;
    for (size_t i = 0; i < boxes_.size(); ++i) {
        if (boxes_[i]->isChecked()) {
            ticked = int(i);
            ++count;
        }
    }
    auto& dlg = core::dialogs();
    const QString title = QStringLiteral("Renommer");
    if (count != 1) {
        dlg.info(this, title, QStringLiteral("Coche exactement une pièce jointe à renommer."));
        return;
    }
    const auto answer = dlg.askText(this, title, QStringLiteral("Nouveau nom de la pièce jointe :"), names_[size_t(ticked)]);
    if (!answer)
        return;
    const QString name = renamed_attachment_name(*answer, names_[size_t(ticked)]);
    names_[size_t(ticked)] = name;
    boxes_[size_t(ticked)]->setText(name);
}

void AttachmentSelectionDialog::openAttachment(int i)
{
    if (i < 0 || i >= count())
        return;
    auto& dlg = core::dialogs();
    const QString openTitle = QStringLiteral("Ouvrir");
    const mail::AttachmentRecord& att = atts_[size_t(i)];
    // A program, a script or a shortcut is neither downloaded nor written.
    if (refuse_executable(this, names_[size_t(i)]))
        return;
    try {
        try {
            nettoyer_tmp_pj(7);
        } catch (...) {
            core::log_current_failure(lcFiling(), "old attachment folders clean-up");
        }
        const QString dir = _new_tmp_pj_dir();
        const QString target = QDir(dir).filePath(names_[size_t(i)]);
        QByteArray bytes;
        if (att.data) {
            if (att.data->isEmpty()) {
                dlg.error(this, openTitle, QStringLiteral("Pièce jointe vide ou illisible."));
                return;
            }
            bytes = *att.data;
        } else {
            const QString msgId = att._source_mail ? att._source_mail->id : mailId_;
            if (att.attachmentId && !att.attachmentId->isEmpty() && !msgId.isEmpty()) {
                const QString attId = *att.attachmentId;
                bytes = core::runWithProgress(this, QStringLiteral("Pièce jointe"),
                                              QStringLiteral("Téléchargement de %1…").arg(names_[size_t(i)]),
                                              [msgId, attId] { return downloadBytes(msgId, attId); });
                if (bytes.isEmpty()) {
                    dlg.error(this, openTitle, QStringLiteral("Pièce jointe indisponible (données vides après téléchargement)."));
                    return;
                }
            } else {
                dlg.error(this, openTitle, QStringLiteral("Pièce jointe indisponible (pas de données)."));
                return;
            }
        }
        if (core::publishNewBytes(target, bytes) != core::PublishResult::Published)
            throw core::UserError(QStringLiteral("Écriture impossible : ") + target);
        _open_file_with_default_app(target);
    } catch (const std::exception& e) {
        dlg.error(this, QStringLiteral("Pièce jointe"), QStringLiteral("Impossible d'ouvrir la pièce jointe.\n\n") + core::errorText(e));
    }
}

bool AttachmentSelectionDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        for (size_t i = 0; i < boxes_.size(); ++i) {
            if (watched == boxes_[i]) {
                // The first click of the double click has already flipped the box: put
                // it back, so that looking at an attachment never ticks it for filing.
                boxes_[i]->toggle();
                openAttachment(int(i));
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::vector<mail::AttachmentRecord> _ui_select_attachments(QWidget* parent,
                                                           const std::vector<mail::AttachmentRecord>& attachments,
                                                           const QString& mailId)
{
    AttachmentSelectionDialog dlg(core::_ui_dialog_parent(parent), attachments, mailId);
    core::_modal_focus(&dlg, parent);
    if (core::dialogs().exec(&dlg) != QDialog::Accepted)
        return {};
    return dlg.selection();
}

}  // namespace brv::filing
