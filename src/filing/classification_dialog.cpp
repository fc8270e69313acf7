#include "filing/classification_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app_state.h"
#include "core/dialogs.h"
#include "core/theme.h"
#include "filing/folders.h"
#include "mail/shown_text.h"
#include "filing/log.h"

namespace brv::filing {

namespace {
const QString kNewClient = QStringLiteral("Nouveau client");

void setCharWidth(QWidget* w, int chars)
{
    w->setMinimumWidth(w->fontMetrics().averageCharWidth() * chars + 24);
}
}  // namespace

QString ClassificationDialog::senderName(const QString& fromText)
{
    if (fromText.isEmpty())
        return {};
    QString name = fromText.section(QLatin1Char('<'), 0, 0).trimmed();
    name.remove(QLatin1Char('"'));
    return name.trimmed();
}

QString ClassificationDialog::clientSuggestion(const QString& fromText)
{
    QString s = senderName(fromText);
    for (QChar& c : s) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' ' ||
                        u == '_' || u == '-' || u == '.';
        if (!ok)
            c = QLatin1Char('_');
    }
    return s.trimmed().left(40);
}

ClassificationDialog::ClassificationDialog(QWidget* parent, const QString& email, const QString& fromText,
                                           const QString& client, const QString& dossier)
    : QDialog(parent), fromText_(fromText)
{
    setWindowTitle(QStringLiteral("📁 Classement cabinet"));
    resize(900, 650);
    setMinimumSize(800, 550);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    auto* head = new QLabel(QStringLiteral("Expéditeur :"), this);
    head->setFont(core::helvetica(11, true));
    layout->addWidget(head);
    auto* sender = new QLabel(fromText, this);
    sender->setObjectName(QStringLiteral("sender"));
    sender->setWordWrap(true);
    sender->setMaximumWidth(660);
    sender->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sender->setTextFormat(Qt::PlainText);
    layout->addWidget(sender);
    // A display name that names another address than the real one.
    const QString marker = mail::sender_address_marker(fromText, email);
    if (!marker.isEmpty()) {
        auto* warning = new QLabel(marker, this);
        warning->setObjectName(QStringLiteral("sender_warning"));
        warning->setTextFormat(Qt::PlainText);
        warning->setFont(core::helvetica(11, true));
        warning->setStyleSheet(core::text_color_style(core::WARNING_TEXT));
        layout->addWidget(warning);
    }

    auto* clientBox = new QGroupBox(QStringLiteral("Client"), this);
    auto* cl = new QHBoxLayout(clientBox);
    clientMenu_ = new QComboBox(clientBox);
    clientMenu_->setEditable(false);
    setCharWidth(clientMenu_, 40);
    newClient_ = new QPushButton(QStringLiteral("➕ Nouveau client"), clientBox);
    cl->addWidget(clientMenu_);
    cl->addWidget(newClient_);
    cl->addStretch(1);
    layout->addWidget(clientBox);

    auto* dossierGroup = new QGroupBox(QStringLiteral("Dossier"), this);
    auto* dl = new QHBoxLayout(dossierGroup);
    dossierBox_ = new QComboBox(dossierGroup);
    dossierBox_->setEditable(false);
    setCharWidth(dossierBox_, 42);
    newDossier_ = new QPushButton(QStringLiteral("➕ Nouveau dossier"), dossierGroup);
    dl->addWidget(dossierBox_, 1);
    dl->addWidget(newDossier_);
    layout->addWidget(dossierGroup);

    remember_ = new QCheckBox(QStringLiteral("Mémoriser pour cet expéditeur"), this);
    remember_->setChecked(!email.isEmpty());
    layout->addWidget(remember_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    cancel_ = new QPushButton(QStringLiteral("Annuler"), this);
    setCharWidth(ok_, 14);
    setCharWidth(cancel_, 14);
    ok_->setDefault(true);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    // Initial values.
    const QString pre = _safe_name(client);
    // A sender never seen gets the suggestion from its name, never another client's folder;
    // a name that poses as another address suggests nothing.
    const QString suggestion = marker.isEmpty() ? clientSuggestion(fromText) : QString();
    suggestion_ = suggestion;
    if (!pre.isEmpty())
        client_ = pre;
    else if (!suggestion.isEmpty())
        client_ = suggestion;
    else
        client_ = kNewClient;
    dossier_ = _safe_name(dossier);

    rebuildClients();
    rebuildDossiers();

    connect(clientMenu_, &QComboBox::activated, this, [this](int i) { chooseClient(clientMenu_->itemText(i)); });
    connect(dossierBox_, &QComboBox::activated, this, [this](int i) { chooseDossier(dossierBox_->itemText(i)); });
    connect(newClient_, &QPushButton::clicked, this, &ClassificationDialog::newClient);
    connect(newDossier_, &QPushButton::clicked, this, &ClassificationDialog::newDossier);
    connect(ok_, &QPushButton::clicked, this, &ClassificationDialog::confirm);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    core::set_dialog_buttons(this, ok_, cancel_);
}

bool ClassificationDialog::rememberChecked() const { return remember_->isChecked(); }

QStringList ClassificationDialog::clientEntries() const
{
    QStringList out;
    for (int i = 0; i < clientMenu_->count(); ++i)
        out << clientMenu_->itemText(i);
    return out;
}

QStringList ClassificationDialog::dossierEntries() const
{
    QStringList out;
    for (int i = 0; i < dossierBox_->count(); ++i)
        out << dossierBox_->itemText(i);
    return out;
}

void ClassificationDialog::rebuildClients()
{
    updating_ = true;
    QStringList entries = lister_clients_existants();
    if (entries.isEmpty())
        entries << (client_.isEmpty() ? kNewClient : client_);
    clientMenu_->clear();
    clientMenu_->addItems(entries);
    int idx = entries.indexOf(client_);
    if (idx < 0 && !client_.isEmpty()) {
        // A client without a folder yet stays shown (filing creates the folder).
        clientMenu_->insertItem(0, client_);
        idx = 0;
    }
    clientMenu_->setCurrentIndex(std::max(0, idx));
    updating_ = false;
}

void ClassificationDialog::rebuildDossiers()
{
    updating_ = true;
    QStringList entries;
    for (const QString& d : lister_dossiers_client(client_))
        if (!d.isEmpty())
            entries << d;
    dossierBox_->clear();
    if (entries.isEmpty()) {
        dossier_.clear();
    } else {
        const QString cur = _safe_name(dossier_);
        dossier_ = entries.contains(cur) ? cur : entries.first();
        dossierBox_->addItems(entries);
        dossierBox_->setCurrentIndex(entries.indexOf(dossier_));
    }
    updating_ = false;
}

void ClassificationDialog::chooseClient(const QString& name)
{
    if (updating_)
        return;
    client_ = name;
    rebuildDossiers();
}

void ClassificationDialog::chooseDossier(const QString& name)
{
    if (updating_)
        return;
    dossier_ = name;
}

namespace {

// The existing entry whose name differs from name only in letter case (a share or a USB
// disk sees one folder), or name itself.
QString sameFolderIgnoringCase(const QStringList& existing, const QString& name)
{
    for (const QString& e : existing)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return e;
    return name;
}

// Refuses a name the case folder path would refuse (empty once cleaned, a placeholder).
bool refused(QWidget* parent, const QString& name)
{
    if (!is_refused_folder_name(name))
        return false;
    core::dialogs().info(parent, QStringLiteral("Dossier client"),
                         QStringLiteral("Nom de client/dossier invalide (ex: 'untitled').\n\nChoisis un client existant ou "
                                        "crée-en un avec un vrai nom, idem pour le dossier."));
    return true;
}

void createBelowRoot(const QString& folder)
{
    if (const auto err = make_folder_below(_clients_root_dir(), folder))
        qCWarning(lcFiling) << "folder not created:" << folder << *err;
}

}  // namespace

void ClassificationDialog::newClient()
{
    const auto answer = core::dialogs().askText(this, QStringLiteral("Nouveau client"), QStringLiteral("Nom du client :"),
                                                suggestion_);
    if (!answer || answer->trimmed().isEmpty())
        return;
    QString name = _safe_name(*answer);
    if (refused(this, name))
        return;
    name = sameFolderIgnoringCase(lister_clients_existants(), name);
    const QString root = _clients_root_dir();
    if (!root.isEmpty())
        createBelowRoot(QDir(root).filePath(name));
    client_ = name;
    rebuildClients();
    rebuildDossiers();
}

void ClassificationDialog::newDossier()
{
    const auto answer =
        core::dialogs().askText(this, QStringLiteral("Nouveau dossier"), QStringLiteral("Nom du dossier :"), QString());
    if (!answer || answer->trimmed().isEmpty())
        return;
    QString name = _safe_name(*answer);
    if (refused(this, name))
        return;
    const QString root = _clients_root_dir();
    const QString client = _safe_name(client_);
    name = sameFolderIgnoringCase(lister_dossiers_client(client), name);
    // A client "." or ".." would put the case outside the main folder.
    const bool dotClient = is_refused_folder_name(client);
    if (!root.isEmpty() && !client.isEmpty() && !dotClient)
        createBelowRoot(QDir(root).filePath(client + QLatin1Char('/') + name));
    rebuildDossiers();
    dossier_ = name;
    updating_ = true;
    const int idx = dossierBox_->findText(name);
    if (idx >= 0)
        dossierBox_->setCurrentIndex(idx);
    updating_ = false;
}

void ClassificationDialog::confirm()
{
    if (_safe_name(client_).isEmpty()) {
        core::dialogs().info(this, QStringLiteral("Classement"), QStringLiteral("Choisis ou crée un client."));
        return;
    }
    accept();
}

ClassificationResult ClassificationDialog::classification() const
{
    ClassificationResult r;
    r.client = _safe_name(client_);
    r.dossier = _safe_name(dossier_);
    r.remember = rememberChecked();
    r.confirmed = true;
    return r;
}

ClassificationResult popup_classement_cabinet(QWidget* parent, const QString& email, const QString& fromText,
                                              const QString& client, const QString& dossier)
{
    QWidget* owner = parent ? parent : core::appState().rootWindow.data();
    ClassificationDialog dlg(core::_ui_dialog_parent(owner), email, fromText, client, dossier);
    dlg.setModal(true);
    core::_modal_focus(&dlg, owner);
    if (core::dialogs().exec(&dlg) != QDialog::Accepted)
        return {};
    return dlg.classification();
}

}  // namespace brv::filing
