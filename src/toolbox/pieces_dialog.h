#pragma once
#include <QDialog>
#include <QString>
#include <optional>

#include "toolbox/pieces.h"

class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace brv::toolbox {

// The window of "📑 Pièces et bordereau" on one case folder: the case's files to tick
// and order (Monter / Descendre, drag and drop), each with its number, an editable title
// and an optional date; the first number; the case's details; the options. "📑 Générer"
// runs the communication behind the progress dialog and shows its summary.
class PiecesDialog : public QDialog {
public:
    // Columns of the list.
    enum Column { ColTick = 0, ColNumber, ColTitle, ColDate, ColFile };

    PiecesDialog(const QString& caseDir, const CaseRegistry& registry, const QStringList& files, QWidget* parent);

    QTreeWidget* list() const { return list_; }
    QSpinBox* startBox() const { return start_; }
    QLineEdit* field(const QString& objectName) const;
    QCheckBox* telerecoursBox() const { return telerecours_; }
    void setRpva(int megabytes);   // 0, 4 or 10
    QPushButton* generateButton() const { return generate_; }
    QLabel* noteLabel() const { return note_; }
    QTreeWidgetItem* rowOf(const QString& relativePath) const;
    // Moves the selected row up (-1) or down (+1).
    void moveSelected(int delta);
    // What "Générer" would ask for (without the programs to use).
    PiecesRequest request() const;
    // The outcome of the last run, once there is one.
    const std::optional<PiecesOutcome>& outcome() const { return outcome_; }

private:
    void refreshNumbers();
    void generate();
    std::vector<PieceChoice> choices() const;

    QString caseDir_;
    CaseRegistry registry_;
    QTreeWidget* list_ = nullptr;
    QSpinBox* start_ = nullptr;
    QCheckBox* telerecours_ = nullptr;
    QButtonGroup* rpva_ = nullptr;
    QDateEdit* date_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* generate_ = nullptr;
    bool refreshing_ = false;
    bool running_ = false;
    std::optional<PiecesOutcome> outcome_;
};

// The tool: asks for the case folder (the chooser opens in the main folder), then runs
// its window. UI thread.
void ouvrir_pieces_bordereau();

// "⚙️ Paramètres → Cachet du cabinet": one to three lines of the firm's stamp, kept in
// the user configuration. True when saved. UI thread.
bool reglage_cachet_cabinet(QWidget* parent = nullptr);

}  // namespace brv::toolbox
