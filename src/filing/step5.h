#pragma once
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>


#include "core/files.h"
#include "core/text_var.h"

namespace brv::filing {

// Step 5: OCR of the PDFs of a folder into the "OCR" folder beside it, in the background.
//
// Starts the run on the UI thread and returns at once: checks the folder, lists its
// PDFs, starts the background worker and shows the start message. The worker writes, per
// PDF, "<base>_OCR.txt" and "<base>_OCR.pdf" (never replacing a file), rebuilds
// "OCR_FUSION.txt" and posts its summary to the UI thread, where it is shown over the
// dialog parent taken at the start. All boxes are titled "Étape 5 (OCR)".
// A run over a folder that another run (of this process or, through the OCR folder's
// lock file, of another one) is still OCRing is refused.
void etape5_ocr_pdfs(const QString& dossier_pdf);

namespace etape5 {

// Output name base of a PDF's name (without extension), limit 80 characters.
QString _safe_name(const QString& name, int limit = 80);
// stem + suffix when free, else stem + "_01" + suffix, "_02", ... (first free).
QString _unique_path(const QString& stem, const QString& suffix);

// The PDFs of a folder that step 5 takes: direct entries that are files ending with
// ".pdf" but not "_ocr.pdf" (lower case), sorted by name in character-code order.
QStringList list_pdfs(const QString& dossier_pdf);
// The folder "OCR" beside the PDF folder (created), or the PDF folder itself when it
// cannot be created.
QString ocr_folder_for(const QString& dossier_pdf);
// The lock file of an OCR folder (".ocr_en_cours.lock" in it).
QString ocr_lock_path(const QString& ocrFolder);
// Takes the lock file of an OCR folder for a run. busy turns true when another run (of
// this or another process) holds it; nullptr without busy: no lock can be made there.
// The lock of a process that died is free again.
std::unique_ptr<core::LockFile> lock_ocr_folder(const QString& ocrFolder, bool* busy);
// The refusal of a run over a folder that is being OCRed.
QString already_running_text(const QString& dossier_pdf);

// A text output's name: "<base>_OCR.txt" or a numbered "<base>_OCR_01.txt" (any case).
bool is_text_output_name(const QString& fileName);
// Rebuilds "OCR_FUSION.txt" in the OCR folder from its text outputs, numbered ones
// included, leaving links out (atomic write by rename; written only when at least one
// text contributes). Returns true when written.
bool rebuild_fusion(const QString& ocrFolder);
// The same into fusionName, joining only the texts belongs accepts (all when empty): a run
// joins the texts of its own folder's PDFs.
bool rebuild_fusion(const QString& ocrFolder, const QString& fusionName, const std::function<bool(const QString&)>& belongs);

// The summary's heading says what happened: "OCR terminé ✅" without failures, "OCR
// incomplet ⚠️" with failures and documents OCRed, "OCR échoué ❌" when nothing succeeded.
struct Summary {
    int ocr = 0;
    int ignored = 0;
    QStringList failures;  // "<file name> : <error text>"
    QString ocrFolder;
};
// The summary box text.
QString summary_text(const Summary& s);

// Called on the worker thread before each PDF (1-based index, count, file name).
using Progress = std::function<void(int index, int count, const QString& fileName)>;

// The worker's whole run over the given PDFs of dossier_pdf, synchronously (the
// background worker and the command line both run this, holding the folder's lock).
// Each source gets its own outputs (sources whose cleaned names match get numbered
// ones, recorded in the OCR folder by their path relative to the folder above it, so that
// later runs, and another PDF folder sharing the OCR folder, find them); a source counts
// as done only when both its outputs exist, and a run completes the missing one. The run
// rebuilds its folder's fusion (OCR_FUSION.txt, or OCR_FUSION_<folder>.txt for a second
// folder sharing the OCR folder) and removes leftovers of interrupted writes. When abandon
// turns true the run stops after the page in progress and returns what it has.
Summary run(const QStringList& pdfs, const QString& dossier_pdf, const Progress& progress = {},
            const std::atomic_bool* abandon = nullptr);

// The progress line of the runs in progress ("" when none): "🔎 OCR : PDF 2 / 5 — x.pdf".
// UI thread only.
core::TextVar& progress_text();
// Number of runs whose summary has not been posted yet.
int running_count();
// Waits, processing events, until no run is going on or the time is up; true when idle.
bool wait_idle(int timeoutMs);

}  // namespace etape5

}  // namespace brv::filing
