#include "toolbox/pieces_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>

#include "core/dialogs.h"
#include "core/errors.h"
#include "core/progress.h"
#include "core/theme.h"
#include "engines/libreoffice.h"
#include "filing/folders.h"
#include "filing/step4.h"
#include "toolbox/compress.h"
#include "toolbox/log.h"

namespace brv::toolbox {

namespace {

const QString kTitle = QStringLiteral("Pièces et bordereau");
constexpr int kSourceRole = Qt::UserRole + 1;

// Only the title and the date of a row are edited.
class TitleDateDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != PiecesDialog::ColTitle && index.column() != PiecesDialog::ColDate)
            return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
};

// The rows move by drag and drop within the list; a row never becomes another's child.
class ExhibitList : public QTreeWidget {
public:
    explicit ExhibitList(QWidget* parent) : QTreeWidget(parent)
    {
        setRootIsDecorated(false);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::InternalMove);
        setDefaultDropAction(Qt::MoveAction);
    }
    std::function<void()> moved;

protected:
    // A drag of this list's own rows (one that comes from no window of the program
    // carries their data too).
    bool ours(const QDropEvent* e) const
    {
        return e->source() == this ||
               (!e->source() && e->mimeData() && e->mimeData()->hasFormat(QStringLiteral("application/x-qabstractitemmodeldatalist")));
    }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        QTreeWidget::dragEnterEvent(e);
        if (ours(e))
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        QTreeWidget::dragMoveEvent(e);
        if (ours(e))
            e->acceptProposedAction();
        else
            e->ignore();
    }
    // The drag of the selected rows; the drop moves them itself, so whatever the drag's
    // outcome, no row is removed here (the view's own drag would remove "moved" rows).
    void startDrag(Qt::DropActions) override
    {
        const QModelIndexList indexes = selectedIndexes();
        if (indexes.isEmpty())
            return;
        auto* drag = new QDrag(this);
        drag->setMimeData(model()->mimeData(indexes));
        drag->exec(Qt::MoveAction);
    }
    void dropEvent(QDropEvent* e) override
    {
        QList<QTreeWidgetItem*> rows = selectedItems();
        if (!ours(e) || rows.isEmpty()) {
            e->ignore();
            return;
        }
        std::sort(rows.begin(), rows.end(),
                  [this](QTreeWidgetItem* a, QTreeWidgetItem* b) { return indexOfTopLevelItem(a) < indexOfTopLevelItem(b); });
        const QPoint pos = e->position().toPoint();
        QTreeWidgetItem* target = itemAt(pos);
        int row = target ? indexOfTopLevelItem(target) : topLevelItemCount();
        if (target && pos.y() > visualItemRect(target).center().y())
            ++row;
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            const int i = indexOfTopLevelItem(*it);
            if (i < row)
                --row;
            takeTopLevelItem(i);
        }
        for (QTreeWidgetItem* r : rows)
            insertTopLevelItem(row++, r);
        clearSelection();
        for (QTreeWidgetItem* r : rows)
            r->setSelected(true);
        setCurrentItem(rows.first(), ColTitleForCurrent);
        e->acceptProposedAction();
        if (moved)
            moved();
    }

private:
    static constexpr int ColTitleForCurrent = PiecesDialog::ColTitle;
};

QLineEdit* lineEdit(QWidget* parent, const char* name, const QString& value, const QString& placeholder = {})
{
    auto* e = new QLineEdit(value, parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setPlaceholderText(placeholder);
    return e;
}

bool needsLibreOffice(const QString& path) { return filing::step4_kind(path) == filing::ConvertKind::Office; }

}  // namespace

PiecesDialog::PiecesDialog(const QString& caseDir, const CaseRegistry& registry, const QStringList& files, QWidget* parent)
    : QDialog(parent), caseDir_(caseDir), registry_(registry)
{
    setObjectName(QStringLiteral("pieces_bordereau"));
    setWindowTitle(QStringLiteral("📑 Pièces et bordereau"));
    resize(980, 720);
    setMinimumSize(800, 600);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(12, 12, 12, 12);

    auto* heading = new QLabel(QStringLiteral("Dossier de l'affaire : ") + QDir::toNativeSeparators(caseDir), this);
    heading->setObjectName(QStringLiteral("dossier_affaire"));
    heading->setFont(core::helvetica(11, true));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    lay->addWidget(heading);

    auto* hint = new QLabel(QStringLiteral("Cochez les pièces à communiquer et mettez-les dans l'ordre (⬆️ ⬇️ ou glisser-déposer) ; "
                                           "double-cliquez un titre ou une date pour le modifier."),
                            this);
    hint->setWordWrap(true);
    hint->setStyleSheet(core::text_color_style(core::MUTED));
    lay->addWidget(hint);

    // The list: earlier exhibits first, in their order, then the case's other files.
    list_ = new ExhibitList(this);
    list_->setObjectName(QStringLiteral("liste_pieces"));
    list_->setColumnCount(5);
    list_->setHeaderLabels({QString(), QStringLiteral("N°"), QStringLiteral("Titre"), QStringLiteral("Date"),
                            QStringLiteral("Fichier")});
    list_->setItemDelegate(new TitleDateDelegate(list_));
    list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::SelectedClicked);
    list_->header()->setSectionResizeMode(ColTick, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(ColNumber, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(ColTitle, QHeaderView::Stretch);
    list_->header()->resizeSection(ColDate, 110);
    list_->header()->resizeSection(ColFile, 230);
    list_->header()->setStretchLastSection(false);
    std::map<QString, const Exhibit*> earlier;
    for (const Exhibit& e : registry_.exhibits)
        earlier[e.source] = &e;
    QStringList ordered;
    for (const Exhibit& e : registry_.exhibits)
        if (files.contains(e.source))
            ordered << e.source;
    for (const QString& f : files)
        if (!ordered.contains(f))
            ordered << f;
    for (const QString& f : ordered) {
        auto* it = new QTreeWidgetItem;
        it->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled |
                     Qt::ItemIsEditable);
        it->setCheckState(ColTick, Qt::Unchecked);
        it->setData(ColTick, kSourceRole, f);
        const auto e = earlier.find(f);
        it->setText(ColTitle, e != earlier.end() ? e->second->title : default_exhibit_title(f));
        it->setText(ColDate, e != earlier.end() ? e->second->date : QString());
        it->setText(ColFile, f);
        it->setToolTip(ColFile, QDir::toNativeSeparators(QDir(caseDir).filePath(f)));
        list_->addTopLevelItem(it);
    }
    lay->addWidget(list_, 1);

    auto* rowButtons = new QHBoxLayout;
    auto button = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* up = button(QStringLiteral("⬆️ Monter"), "monter");
    QPushButton* down = button(QStringLiteral("⬇️ Descendre"), "descendre");
    QPushButton* all = button(QStringLiteral("Tout cocher"), "tout_cocher");
    QPushButton* none = button(QStringLiteral("Tout décocher"), "tout_decocher");
    for (QPushButton* b : {up, down, all, none})
        rowButtons->addWidget(b);
    rowButtons->addStretch(1);
    auto* startLabel = new QLabel(QStringLiteral("Première pièce : n°"), this);
    start_ = new QSpinBox(this);
    start_->setObjectName(QStringLiteral("premier_numero"));
    start_->setRange(1, 9999);
    start_->setValue(next_free_number(registry_));
    startLabel->setBuddy(start_);
    rowButtons->addWidget(startLabel);
    rowButtons->addWidget(start_);
    lay->addLayout(rowButtons);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("note_numerotation"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
    note_->setStyleSheet(core::text_color_style(core::MUTED));
    lay->addWidget(note_);

    // The case's details, as the last communication left them.
    const CaseDetails& d = registry_.details;
    auto* details = new QHBoxLayout;
    auto* affaire = new QGroupBox(QStringLiteral("Affaire"), this);
    auto* fa = new QFormLayout(affaire);
    fa->addRow(QStringLiteral("Juridiction :"), lineEdit(affaire, "juridiction", d.juridiction, QStringLiteral("Tribunal judiciaire de …")));
    fa->addRow(QStringLiteral("N° RG :"), lineEdit(affaire, "rg", d.rg));
    fa->addRow(QStringLiteral("Demandeur :"), lineEdit(affaire, "demandeur", d.demandeur));
    fa->addRow(QStringLiteral("c/ Défendeur :"), lineEdit(affaire, "defendeur", d.defendeur));
    details->addWidget(affaire, 1);
    auto* avocat = new QGroupBox(QStringLiteral("Avocat"), this);
    auto* fv = new QFormLayout(avocat);
    fv->addRow(QStringLiteral("Nom :"), lineEdit(avocat, "avocat", d.avocat, QStringLiteral("Me …")));
    fv->addRow(QStringLiteral("Barreau :"), lineEdit(avocat, "barreau", d.barreau));
    fv->addRow(QStringLiteral("Toque :"), lineEdit(avocat, "toque", d.toque));
    fv->addRow(QStringLiteral("Cabinet :"), lineEdit(avocat, "cabinet", d.cabinet));
    details->addWidget(avocat, 1);
    auto* comm = new QGroupBox(QStringLiteral("Communication"), this);
    auto* fc = new QFormLayout(comm);
    fc->addRow(QStringLiteral("Fait à :"), lineEdit(comm, "lieu", d.lieu, QStringLiteral("la ville du barreau")));
    date_ = new QDateEdit(QDate::currentDate(), comm);
    date_->setObjectName(QStringLiteral("date_communication"));
    date_->setCalendarPopup(true);
    date_->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    fc->addRow(QStringLiteral("Le :"), date_);
    telerecours_ = new QCheckBox(QStringLiteral("Un seul PDF avec signets (format Télérecours)"), comm);
    telerecours_->setObjectName(QStringLiteral("telerecours"));
    fc->addRow(telerecours_);
    auto* rpvaRow = new QHBoxLayout;
    rpva_ = new QButtonGroup(this);
    for (const auto& [mb, text] : std::vector<std::pair<int, QString>>{
             {4, QStringLiteral("4 Mo")}, {10, QStringLiteral("10 Mo")}, {0, QStringLiteral("aucun")}}) {
        auto* r = new QRadioButton(text, comm);
        r->setObjectName(QStringLiteral("rpva_%1").arg(mb));
        rpva_->addButton(r, mb);
        rpvaRow->addWidget(r);
    }
    rpva_->button(0)->setChecked(true);
    fc->addRow(QStringLiteral("Envois RPVA :"), rpvaRow);
    details->addWidget(comm, 1);
    lay->addLayout(details);

    const QStringList stamp = cachet_cabinet();
    auto* cachet = new QLabel(stamp.isEmpty() ? QStringLiteral("Cachet : aucun (⚙️ Paramètres → Cachet du cabinet)")
                                              : QStringLiteral("Cachet : ") + stamp.join(QStringLiteral(" · ")) +
                                                    QStringLiteral("  (⚙️ Paramètres → Cachet du cabinet)"),
                              this);
    cachet->setObjectName(QStringLiteral("cachet"));
    cachet->setTextFormat(Qt::PlainText);
    cachet->setStyleSheet(core::text_color_style(core::MUTED));
    lay->addWidget(cachet);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    generate_ = button(QStringLiteral("📑 Générer les pièces"), "generer");
    QPushButton* close = button(QStringLiteral("Fermer"), "fermer");
    bottom->addWidget(generate_);
    bottom->addWidget(close);
    lay->addLayout(bottom);

    connect(up, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveSelected(+1); });
    const auto tickAll = [this](Qt::CheckState s) {
        refreshing_ = true;
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
            list_->topLevelItem(i)->setCheckState(ColTick, s);
        refreshing_ = false;
        refreshNumbers();
    };
    connect(all, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Checked); });
    connect(none, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Unchecked); });
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        if (!refreshing_ && column != ColNumber)
            refreshNumbers();
    });
    static_cast<ExhibitList*>(list_)->moved = [this] { refreshNumbers(); };
    connect(start_, &QSpinBox::valueChanged, this, [this] { refreshNumbers(); });
    connect(generate_, &QPushButton::clicked, this, [this] { generate(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    refreshNumbers();
}

QLineEdit* PiecesDialog::field(const QString& objectName) const { return findChild<QLineEdit*>(objectName); }

void PiecesDialog::setRpva(int megabytes)
{
    if (QAbstractButton* b = rpva_->button(megabytes))
        b->setChecked(true);
}

QTreeWidgetItem* PiecesDialog::rowOf(const QString& relativePath) const
{
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->data(ColTick, kSourceRole).toString() == relativePath)
            return list_->topLevelItem(i);
    return nullptr;
}

void PiecesDialog::moveSelected(int delta)
{
    QTreeWidgetItem* it = list_->currentItem();
    if (!it || !it->isSelected())
        return;
    const int r = list_->indexOfTopLevelItem(it);
    const int to = r + delta;
    if (to < 0 || to >= list_->topLevelItemCount())
        return;
    refreshing_ = true;
    list_->takeTopLevelItem(r);
    list_->insertTopLevelItem(to, it);
    list_->clearSelection();
    it->setSelected(true);
    list_->setCurrentItem(it);
    refreshing_ = false;
    refreshNumbers();
}

std::vector<PieceChoice> PiecesDialog::choices() const
{
    std::vector<PieceChoice> out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = list_->topLevelItem(i);
        if (it->checkState(ColTick) == Qt::Checked)
            out.push_back({it->data(ColTick, kSourceRole).toString(), it->text(ColTitle).trimmed(), it->text(ColDate).trimmed()});
    }
    return out;
}

PiecesRequest PiecesDialog::request() const
{
    PiecesRequest r;
    r.caseDir = caseDir_;
    r.mainFolder = filing::_clients_root_dir();
    const auto text = [this](const char* name) { return field(QString::fromLatin1(name))->text().trimmed(); };
    r.details.juridiction = text("juridiction");
    r.details.rg = text("rg");
    r.details.demandeur = text("demandeur");
    r.details.defendeur = text("defendeur");
    r.details.avocat = text("avocat");
    r.details.barreau = text("barreau");
    r.details.toque = text("toque");
    r.details.cabinet = text("cabinet");
    r.details.lieu = text("lieu");
    r.date = date_->date();
    r.start = start_->value();
    r.pieces = choices();
    r.telerecours = telerecours_->isChecked();
    r.rpvaMegabytes = rpva_->checkedId();
    r.stampLines = cachet_cabinet();
    return r;
}

void PiecesDialog::refreshNumbers()
{
    const std::vector<PieceChoice> chosen = choices();
    const CommunicationPlan plan = plan_communication(registry_, start_->value(), chosen);
    std::map<QString, int> now, before;
    for (const Exhibit& e : plan.caseList)
        now[e.source] = e.number;
    for (const Exhibit& e : registry_.exhibits)
        before[e.source] = e.number;
    refreshing_ = true;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = list_->topLevelItem(i);
        const QString src = it->data(ColTick, kSourceRole).toString();
        const bool ticked = it->checkState(ColTick) == Qt::Checked;
        const auto n = now.find(src);
        const auto b = before.find(src);
        QString text;
        if (ticked && n != now.end())
            text = QString::number(n->second);
        else if (b != before.end())
            text = n != now.end() && n->second != b->second ? QStringLiteral("(%1 → %2)").arg(b->second).arg(n->second)
                                                              : QStringLiteral("(%1)").arg(b->second);
        it->setText(ColNumber, text);
        it->setForeground(ColNumber, ticked ? palette().text() : palette().placeholderText());
        it->setToolTip(ColNumber, b != before.end() ? QStringLiteral("Déjà communiquée : pièce n° %1").arg(b->second)
                                                    : QString());
    }
    refreshing_ = false;

    QString note;
    if (plan.renumbering && !chosen.empty()) {
        std::vector<int> all;
        for (const Exhibit& e : plan.exhibits)
            all.push_back(e.number);
        note = QStringLiteral("⚠️ Nouvelle numérotation : toutes les pièces de l'affaire (%1) et le bordereau seront "
                              "régénérés dans un nouveau dossier ; les communications précédentes restent telles quelles.")
                   .arg(numbers_text(all));
        QStringList moves;
        for (const auto& [from, to] : plan.renumbered)
            moves << QStringLiteral("%1 → %2").arg(from).arg(to);
        if (!moves.isEmpty())
            note += QStringLiteral("\nPièces renumérotées : ") + moves.join(QStringLiteral(", "));
    } else if (!registry_.communications.empty()) {
        const CommunicationRecord& last = registry_.communications.back();
        note = QStringLiteral("Dernière communication : %1 (pièces %2). Les pièces cochées continuent la numérotation.")
                   .arg(last.folder, numbers_text(last.numbers));
    }
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
}

void PiecesDialog::generate()
{
    if (running_)
        return;
    auto& dlg = core::dialogs();
    PiecesRequest req = request();
    if (req.pieces.empty()) {
        dlg.info(this, kTitle, QStringLiteral("Cochez au moins une pièce à communiquer."));
        return;
    }
    const CommunicationPlan plan = plan_communication(registry_, req.start, req.pieces);
    if (plan.renumbering && !registry_.exhibits.empty() &&
        !dlg.askOkCancel(this, kTitle,
                         note_->text() + QStringLiteral("\n\nGénérer cette nouvelle numérotation ?")))
        return;
    bool office = false;
    for (const Exhibit& e : plan.exhibits)
        office = office || needsLibreOffice(e.source);
    if (office) {
        if (!engines::ensure_libreoffice_ready(this))
            return;
        req.soffice = engines::libreoffice_configured_path();
    }
    if (req.rpvaMegabytes)
        req.ghostscript = _find_ghostscript().value_or(QString());

    running_ = true;
    try {
        const PiecesOutcome o = core::runWithProgress(
            this, core::JobOptions{kTitle, QStringLiteral("Préparation des pièces…"), true, QStringLiteral("pieces_progress")},
            [req](core::JobProgress& p) { return communiquer_pieces(req, &p); });
        running_ = false;
        outcome_ = o;
        dlg.info(this, kTitle, pieces_summary(o));
        if (!o.cancelled)
            accept();
    } catch (const std::exception& e) {
        running_ = false;
        core::log_failure(lcToolbox(), "communication of exhibits", e);
        dlg.error(this, kTitle, core::errorText(e));
    }
}

void ouvrir_pieces_bordereau()
{
    core::assertUiThread("ouvrir_pieces_bordereau");
    QWidget* parent = core::_ui_dialog_parent();
    auto& dlg = core::dialogs();
    const QString dir = dlg.chooseFolder(parent, QStringLiteral("Choisir le dossier de l'affaire"), filing::_clients_root_dir());
    if (dir.isEmpty())
        return;
    try {
        check_case_folder(dir, filing::_clients_root_dir());
        const CaseRegistry registry = load_registry(dir);
        const QStringList files = list_case_files(dir);
        if (files.isEmpty()) {
            dlg.info(parent, kTitle,
                     QStringLiteral("Aucun document à communiquer dans ce dossier : ni PDF dans « PDF », ni fichier à "
                                    "convertir.\n\n") +
                         QDir::toNativeSeparators(dir));
            return;
        }
        PiecesDialog window(dir, registry, files, parent);
        dlg.exec(&window);
    } catch (const std::exception& e) {
        core::log_failure(lcToolbox(), "exhibits window", e);
        dlg.error(parent, kTitle, core::errorText(e));
    }
}

bool reglage_cachet_cabinet(QWidget* parent)
{
    core::assertUiThread("reglage_cachet_cabinet");
    QDialog d(core::_ui_dialog_parent(parent));
    d.setObjectName(QStringLiteral("cachet_cabinet"));
    d.setWindowTitle(QStringLiteral("Cachet du cabinet"));
    d.setMinimumWidth(520);
    auto* lay = new QVBoxLayout(&d);
    auto* intro = new QLabel(QStringLiteral("Texte du cachet apposé sur chaque page des pièces communiquées, sous "
                                            "« Pièce n° N » (une à trois lignes) :"),
                             &d);
    intro->setWordWrap(true);
    lay->addWidget(intro);
    const QStringList current = cachet_cabinet();
    const QStringList hints{QStringLiteral("Cabinet Durand & Associés"), QStringLiteral("Avocats au Barreau de Lyon"),
                            QStringLiteral("Toque 123 — 04 00 00 00 00")};
    auto* form = new QFormLayout;
    std::vector<QLineEdit*> lines;
    for (int i = 0; i < 3; ++i) {
        auto* e = lineEdit(&d, QStringLiteral("ligne_%1").arg(i + 1).toLatin1().constData(), current.value(i), hints[i]);
        e->setMaxLength(120);
        form->addRow(QStringLiteral("Ligne %1 :").arg(i + 1), e);
        lines.push_back(e);
    }
    lay->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Enregistrer"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    lay->addWidget(buttons);
    if (core::dialogs().exec(&d) != QDialog::Accepted)
        return false;
    QStringList values;
    for (QLineEdit* e : lines)
        values << e->text();
    set_cachet_cabinet(values);
    return true;
}

}  // namespace brv::toolbox
