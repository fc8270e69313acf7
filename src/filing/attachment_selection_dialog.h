#pragma once
#include <QByteArray>
#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "mail/mail_record.h"

class QCheckBox;
class QPushButton;

namespace brv::filing {

// The name under which an attachment is shown and opened: its filename (or
// "piece_jointe"), last path component, NUL removed; a blank result is "piece_jointe".
QString _safe_att_filename(const mail::AttachmentRecord& att);

// A renamed attachment's new shown name: the answer trimmed, reduced to its last path
// component, NUL removed ("piece_jointe" when empty); an answer without extension takes
// the current name's extension.
QString renamed_attachment_name(const QString& answer, const QString& currentName);

// The attachment selection window. Every box starts unticked.
class AttachmentSelectionDialog : public QDialog {
    Q_OBJECT
public:
    AttachmentSelectionDialog(QWidget* parent, std::vector<mail::AttachmentRecord> attachments, QString mailId);

    // Ticked attachments in list order, as copies whose filename is the shown name.
    std::vector<mail::AttachmentRecord> selection() const;

    int count() const { return int(boxes_.size()); }
    QCheckBox* box(int i) const { return boxes_.at(size_t(i)); }
    QString shownName(int i) const { return names_.at(size_t(i)); }
    QPushButton* button(const QString& text) const;

public Q_SLOTS:
    void tickAll(bool on);
    void renameTicked();
    // Opens attachment i under its current shown name (the double click).
    void openAttachment(int i);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<mail::AttachmentRecord> atts_;
    std::vector<QString> names_;
    std::vector<QCheckBox*> boxes_;
    QString mailId_;
};

// Opens the selection window over parent (modal, through core::dialogs()) and returns
// the ticked attachments, or an empty list when nothing was ticked or it was cancelled.
std::vector<mail::AttachmentRecord> _ui_select_attachments(QWidget* parent,
                                                           const std::vector<mail::AttachmentRecord>& attachments,
                                                           const QString& mailId);

// An attachment opened from the window without its bytes is downloaded from
// mail::mail_source().

}  // namespace brv::filing
