#pragma once
// Numbered, stamped exhibits of a case and their bordereau ("📑 Pièces et bordereau",
// brievon-cli pieces): the logic, without widgets.
#include <QByteArray>
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace brv::core {
class JobProgress;
}

namespace brv::toolbox {

// The case's working folder of the communications, and its registry in it.
inline const QString kPiecesFolder = QStringLiteral("PIECES");
inline const QString kRegistryName = QStringLiteral("communications.json");
inline const QString kBordereauTitle = QStringLiteral("Bordereau de pièces communiquées");
// The user configuration key of the firm's stamp (one to three lines).
inline const QString kCachetKey = QStringLiteral("cachet_cabinet");

// The case's details as the bordereau shows them.
struct CaseDetails {
    QString juridiction, rg;
    QString demandeur, defendeur;
    QString avocat, barreau, toque, cabinet;
    QString lieu;   // "Fait à ..."
    bool operator==(const CaseDetails&) const = default;
};

// One exhibit of a case's numbered list.
struct Exhibit {
    int number = 0;
    QString source;   // the file it is made from, relative to the case folder ("PDF/bail.pdf")
    QString title;
    QString date;     // as the user wrote it; may be empty
    bool operator==(const Exhibit&) const = default;
};

// One communication of a case.
struct CommunicationRecord {
    QString folder;             // its folder under PIECES ("2026-12-21 - 1")
    QDate date;
    std::vector<int> numbers;   // the exhibits it holds
    bool renumbering = false;   // it gave earlier exhibits new numbers
};

// PIECES/communications.json: the details of the last communication, the case's numbered
// list of exhibits (by number) and every communication. Keys it does not know survive.
struct CaseRegistry {
    CaseDetails details;
    std::vector<Exhibit> exhibits;
    std::vector<CommunicationRecord> communications;
    QJsonObject other;   // the file's other keys, written back unchanged
};

// The registry of a case; an empty one when the case has none yet. Throws
// core::UserError when the file is there but cannot be read: the numbering could not
// continue safely.
CaseRegistry load_registry(const QString& caseDir);
CaseRegistry parse_registry(const QByteArray& json);   // throws core::UserError
QByteArray registry_json(const CaseRegistry& registry);

// The first number after the case's numbered list (1 for a case without one).
int next_free_number(const CaseRegistry& registry);

// ---- titles and names ----------------------------------------------------------------

// A title from a file name: without its extension, "_" as spaces, white space collapsed,
// the first letter in capitals ("contrat_de_bail.pdf" gives "Contrat de bail").
QString default_exhibit_title(const QString& fileName);
// "Pièce n° 3".
QString exhibit_label(int number);
// "Pièce n° 3 - <title>.pdf", the title made safe for a file name on every system
// ("/", "\" and ":" as "-"; "*?\"<>|" and control characters dropped), at most 255 bytes.
QString exhibit_file_name(int number, const QString& title);
// A file name for the administrative courts' portal: letters without their accents
// ("œ" as "oe"), digits, spaces, "-", "_" and "." only, at most maxChars characters with
// its extension ("Pièce n° 3 - Éléments.pdf" gives "Piece n 3 - Elements.pdf").
QString portal_file_name(const QString& name, int maxChars = 80);
// "21 décembre 2026", "1er mars 2027".
QString french_date(const QDate& date);
// "n° 3", "n° 1 à 4", "n° 1 à 3, 5 et 7".
QString numbers_text(std::vector<int> numbers);

// ---- the files of a case -------------------------------------------------------------

// Throws core::UserError with a French text when dir cannot be a case folder: missing,
// the firm's main folder itself (mainFolder, may be empty), or one of a case's working
// folders (PDF, ORIG, PIECES...).
void check_case_folder(const QString& dir, const QString& mainFolder);

// The files a communication can take, relative to the case folder: the PDFs of PDF/
// first, then the other files of the case that step 4 can convert (at its top and in
// its own sub-folders, not in its working folders), each list in natural order. Hidden
// files, links and conversion leftovers are left out.
QStringList list_case_files(const QString& caseDir);

// ---- numbering -----------------------------------------------------------------------

// One exhibit chosen for a communication.
struct PieceChoice {
    QString source;   // relative to the case folder
    QString title;
    QString date;
};

// The numbers a communication gives. Chosen files never communicated, numbered from a
// start after the case's list, continue it: the communication holds them alone. Any other
// choice renumbers: the case's earlier exhibits numbered below the start keep their
// places, the chosen ones follow (an earlier exhibit chosen again moves there), then the
// other earlier exhibits; the list is numbered anew without gaps from its first number,
// and the communication holds the whole list.
struct CommunicationPlan {
    bool renumbering = false;
    std::vector<Exhibit> exhibits;   // what the communication holds, in order
    std::vector<Exhibit> caseList;   // the case's list afterwards
    std::vector<std::pair<int, int>> renumbered;   // earlier exhibits whose number changes (before, after)
};
CommunicationPlan plan_communication(const CaseRegistry& registry, int start, const std::vector<PieceChoice>& choices);

// ---- sends over the lawyers' network ----------------------------------------------------

// The cap of a send of `megabytes` (4 or 10) in bytes (a megabyte of 1 000 000 bytes,
// the smaller reading of the network's rule).
qint64 rpva_cap_bytes(int megabytes);
// Files grouped in order into sends whose total stays within cap; a file alone over the
// cap is in no send and listed in tooLarge.
struct SendPlan {
    std::vector<std::vector<int>> sends;   // indexes of the files of each send
    std::vector<int> tooLarge;
};
SendPlan group_sends(const std::vector<qint64>& sizes, qint64 cap);

// ---- the firm's stamp ------------------------------------------------------------------

// The stamp's lines from the user configuration (at most three, blank ones dropped).
QStringList cachet_cabinet();
// Stores them (blank lines dropped, at most three kept).
void set_cachet_cabinet(const QStringList& lines);

// ---- a communication -------------------------------------------------------------------

struct PiecesRequest {
    QString caseDir;
    QString mainFolder;         // the firm's main folder (may be empty)
    CaseDetails details;
    QDate date;                 // of the communication; today when not valid
    int start = 0;              // the first number; 0 for the next free one
    std::vector<PieceChoice> pieces;
    bool telerecours = false;   // one PDF with a bookmark per exhibit, names for the portal
    int rpvaMegabytes = 0;      // 0 (no sends), 4 or 10
    QStringList stampLines;     // the firm's stamp
    QString soffice;            // LibreOffice, for the files to convert (may be empty)
    QString ghostscript;        // Ghostscript, to compress an exhibit over the cap (may be empty)
};

struct PiecesOutcome {
    bool cancelled = false;     // stopped with "Annuler": nothing was written
    QString folder;             // the communication's folder, published whole
    QStringList files;          // every file written, relative to the folder
    CommunicationPlan plan;
    QString bordereau;          // relative to the folder
    QString telerecours;        // the joined PDF, relative to the folder (when asked)
    struct Send {
        QString folder;          // "Envoi 1"
        QStringList files;
        std::vector<int> numbers;   // the exhibits in it
        bool bordereau = false;
        qint64 bytes = 0;
    };
    std::vector<Send> sends;
    QStringList notes;          // exhibits compressed or over the cap, a registry not updated
};

// Writes a communication of the case: each chosen file (a PDF, or another file converted
// as step 4 does) becomes "Pièce n° N - <titre>.pdf" with the exhibit's stamp on every
// page, beside "Bordereau de pièces communiquées.pdf", in a new folder
// PIECES/<date> - <n> that appears whole or not at all (a communication is never
// overwritten); then the registry continues. Runs on any thread; progress gets the
// exhibits done "n / m" and its cancel request stops the run with nothing written.
// Throws core::UserError with a French text (nothing written) on failure.
PiecesOutcome communiquer_pieces(const PiecesRequest& request, core::JobProgress* progress = nullptr);

// The French summary of a communication (the final box, the command's output).
QString pieces_summary(const PiecesOutcome& outcome);

}  // namespace brv::toolbox
