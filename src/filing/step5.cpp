#include "filing/step5.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <memory>
#include <mutex>
#include <set>

#include "core/app_state.h"
#include "core/child_process.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/notify.h"
#include "core/progress.h"
#include "engines/ocr_pages.h"
#include "engines/pdf_pages.h"
#include "filing/case_lock.h"
#include "filing/folders.h"
#include "filing/log.h"
#include "filing/ocr_text_pdf.h"

namespace brv::filing {

namespace {

const QString kTitle = QStringLiteral("Étape 5 (OCR)");

// ---- runs in progress -------------------------------------------------------------

// Shared between the UI thread and the workers; guarded by mutex().
struct Runs {
    std::set<QString> busyFolders;          // PDF folders and OCR folders being written
    int pending = 0;                        // runs whose summary is not handled yet
};

std::mutex& mutex()
{
    static auto* m = new std::mutex;
    return *m;
}
Runs& runs()
{
    static auto* r = new Runs;
    return *r;
}

QString folderKey(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The OCR folder a run over dossier_pdf will write into (before it is created).
QString intendedOcrFolder(const QString& dossier_pdf)
{
    const QFileInfo fi(folderKey(dossier_pdf));
    return QDir::cleanPath(fi.dir().filePath(QStringLiteral("OCR")));
}

core::TextVar* progressVar()
{
    static auto* v = new core::TextVar;
    return v;
}

void showProgress(const QString& line)
{
    progressVar()->set(line);
    if (!line.isEmpty())
        core::appState().var_statut.set(line);
}

}  // namespace

// ---- names and files ----------------------------------------------------------------

namespace etape5 {

QString _safe_name(const QString& name, int limit)
{
    QString s = name.trimmed();
    s.remove(QChar(u'\0'));
    for (QChar c : {u'/', u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|'})
        s.replace(c, QLatin1Char(' '));
    QString collapsed;
    collapsed.reserve(s.size());
    bool inSpace = false;
    for (QChar c : s) {
        if (c.isSpace()) {
            if (!inSpace)
                collapsed += QLatin1Char(' ');
            inSpace = true;
        } else {
            collapsed += c;
            inSpace = false;
        }
    }
    s = collapsed;
    if (s.isEmpty())
        return QStringLiteral("document");
    static const QStringList placeholders{QStringLiteral("untitled"), QStringLiteral("sans titre"),
                                          QStringLiteral("document"), QStringLiteral("scan"),
                                          QStringLiteral("numérisation"), QStringLiteral("numerisation")};
    if (placeholders.contains(s.toLower()))
        return QStringLiteral("document");
    // The limit counts characters: a character outside the BMP is never cut in half.
    const QString cut = ocr_cut_line(s, limit);
    if (cut.size() < s.size()) {
        s = cut;
        while (!s.isEmpty() && s.back().isSpace())
            s.chop(1);
    }
    return s;
}

namespace {
QString counterSuffix(int n) { return QStringLiteral("_%1").arg(n, 2, 10, QLatin1Char('0')); }
}  // namespace

QString _unique_path(const QString& stem, const QString& suffix)
{
    if (!QFileInfo::exists(stem + suffix))
        return stem + suffix;
    for (int n = 1;; ++n) {
        const QString p = stem + counterSuffix(n) + suffix;
        if (!QFileInfo::exists(p))
            return p;
    }
}

QStringList list_pdfs(const QString& dossier_pdf)
{
    QStringList names;
    const QFileInfoList entries =
        QDir(dossier_pdf).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fi : entries) {
        if (!fi.isFile())
            continue;
        const QString lower = fi.fileName().toLower();
        if (lower.endsWith(QLatin1String(".pdf")) && !lower.endsWith(QLatin1String("_ocr.pdf")))
            names << fi.fileName();
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    QStringList paths;
    for (const QString& n : names)
        paths << QDir(dossier_pdf).filePath(n);
    return paths;
}

QString ocr_folder_for(const QString& dossier_pdf)
{
    const QString target = intendedOcrFolder(dossier_pdf);
    // An "OCR" that is a link could lead anywhere: the outputs stay in the PDF folder.
    if (core::isLink(target)) {
        qCWarning(lcFiling) << "OCR folder is a link, outputs go to the PDF folder:" << target;
        return folderKey(dossier_pdf);
    }
    // Only "OCR" itself is made, beside a PDF folder that is there: a parent that vanished
    // (a share unmounted) is never made again.
    const QFileInfo fi(target);
    if (fi.isDir() || (QFileInfo(fi.absolutePath()).isDir() && QDir(fi.absolutePath()).mkdir(QStringLiteral("OCR"))))
        return target;
    return folderKey(dossier_pdf);
}

QString ocr_lock_path(const QString& ocrFolder) { return QDir(ocrFolder).filePath(QStringLiteral(".ocr_en_cours.lock")); }

std::unique_ptr<core::LockFile> lock_ocr_folder(const QString& ocrFolder, bool* busy)
{
    core::LockFile::Result r = core::LockFile::Result::Failed;
    auto lock = core::LockFile::tryTake(ocr_lock_path(ocrFolder), &r);
    if (busy)
        *busy = r == core::LockFile::Result::Busy;
    // A folder where no lock can be made (read-only) is not busy: the run says what fails.
    if (r == core::LockFile::Result::Failed)
        qCWarning(lcFiling) << "OCR lock file cannot be created in" << ocrFolder;
    return lock;
}

QString already_running_text(const QString& dossier_pdf)
{
    return QStringLiteral("Un OCR est déjà en cours sur ce dossier.\n\nAttends son bilan avant de le relancer.\n\nDossier :\n")
           + QDir::toNativeSeparators(dossier_pdf);
}

bool is_text_output_name(const QString& fileName)
{
    static const QRegularExpression re(QStringLiteral("^.+_ocr(_[0-9]+)?\\.txt$"));
    const QString lower = fileName.toLower();
    return !lower.startsWith(QLatin1String("ocr_fusion")) && re.match(lower).hasMatch();
}

bool rebuild_fusion(const QString& ocrFolder) { return rebuild_fusion(ocrFolder, QStringLiteral("OCR_FUSION.txt"), {}); }

bool rebuild_fusion(const QString& ocrFolder, const QString& fusionName, const std::function<bool(const QString&)>& belongs)
{
    try {
        QStringList names;
        // Links are left out: the fusion only joins the texts that are in the folder.
        for (const QFileInfo& fi : QDir(ocrFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            if (is_text_output_name(fi.fileName()) && (!belongs || belongs(fi.fileName())))
                names << fi.fileName();
        }
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
        QString joined;
        bool any = false;
        for (const QString& n : names) {
            QByteArray bytes;
            if (!core::readRegularFile(QDir(ocrFolder).filePath(n), &bytes))
                continue;
            const QString content = QString::fromUtf8(bytes).trimmed();
            if (content.isEmpty())
                continue;
            joined += QStringLiteral("\n\n===== ") + n + QStringLiteral(" =====\n") + content + QStringLiteral("\n");
            any = true;
        }
        if (!any)
            return false;
        const QString text = joined.trimmed() + QStringLiteral("\n");
        // A rename: a link at the name is replaced, never written through.
        return core::writeFileAtomically(QDir(ocrFolder).filePath(fusionName), text.toUtf8());
    } catch (const std::exception& e) {
        qCWarning(lcFiling) << "OCR fusion not rebuilt:" << core::errorText(e);
        return false;
    }
}

QString summary_text(const Summary& s)
{
    // A success is said only when there is one: every failure shows in the heading.
    const QString heading = s.failures.isEmpty() ? QStringLiteral("OCR terminé ✅")
                            : s.ocr > 0           ? QStringLiteral("OCR incomplet ⚠️")
                                                  : QStringLiteral("OCR échoué ❌");
    QString msg = heading + QStringLiteral("\n\nDocuments OCRisés : %1\nIgnorés (déjà OCR / vides) : %2").arg(s.ocr).arg(s.ignored);
    if (!s.failures.isEmpty())
        msg += QStringLiteral("\n\nErreurs (max 8) :\n- ") + s.failures.mid(0, 8).join(QStringLiteral("\n- "));
    msg += QStringLiteral("\n\nDossier :\n") + s.ocrFolder;
    return msg;
}

namespace {

const QString kSourcesFile = QStringLiteral(".ocr_sources.json");

// Which source each output stem ("<base>_OCR", "<base>_OCR_01", ...) belongs to, so that
// sources whose cleaned names match each get their own outputs, run after run. A source is
// keyed by its path relative to the folder above the OCR folder ("PDF/contrat.pdf",
// "A/contrat.pdf"): two PDF folders beside each other share the OCR folder, never an
// output. The file also names the folder whose texts "OCR_FUSION.txt" joins (the first one
// OCRed there); every other folder's texts are joined in "OCR_FUSION_<folder>.txt".
class OutputClaims {
public:
    OutputClaims(const QString& ocrFolder, const QString& folderName) : dir_(ocrFolder), folder_(folderName)
    {
        QByteArray bytes;
        if (!core::readRegularFile(dir_.filePath(kSourcesFile), &bytes))
            return;
        const QJsonObject o = QJsonDocument::fromJson(bytes).object();
        const bool current = o.value(QStringLiteral("sources")).isObject();
        const QJsonObject sources = current ? o.value(QStringLiteral("sources")).toObject() : o;
        fusionOwner_ = o.value(QStringLiteral("fusion")).toString();
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            if (!it.value().isString())
                continue;
            QString key = it.key();
            // An earlier version keyed on the file name alone: such outputs belong to this
            // run's folder when it is the case layout's "PDF" folder, or the one folder beside
            // the OCR folder that holds a file of that name; otherwise they stay claimed.
            if (!key.contains(QLatin1Char('/')) && (folder_ == QLatin1String("PDF") || onlyHolder(key) == folder_))
                key = folder_ + QLatin1Char('/') + key;
            stems_[key] = it.value().toString();
            recorded_.insert(key);
        }
    }
    QString keyOf(const QString& fileName) const { return folder_ + QLatin1Char('/') + fileName; }

    // The stem of source (its file name in this run's folder): the one it has, else the
    // first free one from base.
    QString stemFor(const QString& fileName, const QString& base) const
    {
        if (auto it = stems_.find(keyOf(fileName)); it != stems_.end())
            return it->second;
        for (int n = 0; n < 10000; ++n) {
            const QString stem = base + QStringLiteral("_OCR") + (n == 0 ? QString() : counterSuffix(n));
            if (claimed(stem))
                continue;
            const bool pdf = taken(stem + QStringLiteral(".pdf")), txt = taken(stem + QStringLiteral(".txt"));
            // Outputs of a run that kept no record belong to the first source of their base.
            if (n == 0 && (pdf || txt))
                return stem;
            if (!pdf && !txt)
                return stem;
        }
        return {};
    }
    // Records the stem of source before its first output is written.
    void claim(const QString& fileName, const QString& stem)
    {
        const QString key = keyOf(fileName);
        if (stems_[key] == stem && recorded_.count(key) && !fusionOwner_.isEmpty())
            return;
        stems_[key] = stem;
        if (fusionOwner_.isEmpty())
            fusionOwner_ = folder_;
        if (write())
            recorded_.insert(key);
    }
    // The fusion this run's folder rebuilds, and which texts it joins: those of its own
    // sources, and for the folder that owns "OCR_FUSION.txt" also texts no record names.
    QString fusionName() const
    {
        if (fusionOwner_.isEmpty() || fusionOwner_ == folder_)
            return QStringLiteral("OCR_FUSION.txt");
        return core::portableFileName(QStringLiteral("OCR_FUSION_") + folder_ + QStringLiteral(".txt"));
    }
    bool textBelongs(const QString& textName) const
    {
        const QString lower = textName.toLower();
        bool unowned = true;
        for (const auto& [key, stem] : stems_) {
            if (lower != (stem + QStringLiteral(".txt")).toLower())
                continue;
            if (key.startsWith(folder_ + QLatin1Char('/')))
                return true;
            unowned = false;
        }
        return unowned && (fusionOwner_.isEmpty() || fusionOwner_ == folder_);
    }

private:
    // The one folder beside the OCR folder that holds a file named fileName, or empty.
    QString onlyHolder(const QString& fileName) const
    {
        const QDir parent(QFileInfo(dir_.absolutePath()).absolutePath());
        QString holder;
        for (const QString& sub : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!QFileInfo(parent.filePath(sub + QLatin1Char('/') + fileName)).isFile())
                continue;
            if (!holder.isEmpty())
                return {};
            holder = sub;
        }
        return holder;
    }
    bool write()
    {
        QJsonObject sources;
        for (const auto& [src, st] : stems_)
            sources.insert(src, st);
        QJsonObject o;
        o.insert(QStringLiteral("sources"), sources);
        o.insert(QStringLiteral("fusion"), fusionOwner_);
        if (core::writeFileAtomically(dir_.filePath(kSourcesFile), QJsonDocument(o).toJson(QJsonDocument::Indented)))
            return true;
        qCWarning(lcFiling) << "OCR output record not written in" << dir_.path();
        return false;
    }
    bool claimed(const QString& stem) const
    {
        for (const auto& [src, st] : stems_)
            if (st.compare(stem, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    bool taken(const QString& name) const
    {
        return QFileInfo::exists(dir_.filePath(name)) || core::isLink(dir_.filePath(name)) ||
               core::nameTakenIgnoringCase(dir_.path(), name);
    }

    QDir dir_;
    QString folder_;
    QString fusionOwner_;
    std::map<QString, QString> stems_;
    std::set<QString> recorded_;
};

bool isRegularFile(const QString& path) { return QFileInfo(path).isFile() && !core::isLink(path); }

void publishOutput(const QString& path, const QByteArray& bytes)
{
    switch (core::publishNewBytes(path, bytes)) {
    case core::PublishResult::Published:
        return;
    case core::PublishResult::Exists:
        throw core::UserError(QStringLiteral("Le fichier « %1 » existe déjà dans le dossier OCR.").arg(QFileInfo(path).fileName()));
    case core::PublishResult::Failed:
        throw core::UserError(QStringLiteral("Écriture de « %1 » impossible dans %2")
                                  .arg(QFileInfo(path).fileName(), QFileInfo(path).absolutePath()));
    }
}

}  // namespace

Summary run(const QStringList& pdfs, const QString& dossier_pdf, const Progress& progress, const std::atomic_bool* abandon)
{
    Summary s;
    s.ocrFolder = ocr_folder_for(dossier_pdf);
    const QDir out(s.ocrFolder);
    OutputClaims claims(s.ocrFolder, QFileInfo(folderKey(dossier_pdf)).fileName());
    // What an interrupted write left: in the OCR folder (whose lock the caller holds), and
    // in a case's PDF folder when no filing of that case is going on.
    core::removePublishLeftovers(s.ocrFolder);
    if (QFileInfo(folderKey(dossier_pdf)).fileName() == QLatin1String("PDF")) {
        if (const auto caseLock = try_lock_case_folder(QFileInfo(folderKey(dossier_pdf)).absolutePath()))
            core::removePublishLeftovers(dossier_pdf);
    }
    auto abandoned = [abandon] { return abandon && *abandon; };
    for (int i = 0; i < pdfs.size() && !abandoned(); ++i) {
        const QString& pdf = pdfs[i];
        const QString fileName = QFileInfo(pdf).fileName();
        if (progress)
            progress(i + 1, int(pdfs.size()), fileName);
        // A base too long for the file system once "_OCR_NN.pdf" is added is cut (only
        // names near 255 bytes, with many multi-byte characters, are concerned).
        const QString base = core::fitFileNameStem(_safe_name(QFileInfo(pdf).completeBaseName()), QStringLiteral("_OCR_99.pdf"));
        try {
            if (!engines::looks_like_pdf(pdf))
                throw core::UserError(QStringLiteral("Ce fichier est vide ou n'est pas un PDF."));
            const QString stem = claims.stemFor(fileName, base);
            if (stem.isEmpty())
                throw core::UserError(QStringLiteral("Aucun nom libre pour les sorties OCR dans %1").arg(s.ocrFolder));
            const QString pdfOut = out.filePath(stem + QStringLiteral(".pdf"));
            const QString txtOut = out.filePath(stem + QStringLiteral(".txt"));
            const bool havePdf = isRegularFile(pdfOut), haveTxt = isRegularFile(txtOut);
            // Done only once both outputs are there; a run cut short is completed.
            if (havePdf && haveTxt) {
                ++s.ignored;
                continue;
            }
            QString marked;
            if (haveTxt) {
                QByteArray bytes;
                if (!core::readRegularFile(txtOut, &bytes))
                    throw core::UserError(QStringLiteral("Lecture de « %1 » impossible").arg(QFileInfo(txtOut).fileName()));
                marked = QString::fromUtf8(bytes);
            } else {
                const QStringList pages = engines::ocr_pdf_page_texts(pdf, abandon);
                bool blank = true;
                for (const QString& p : pages)
                    blank = blank && p.trimmed().isEmpty();
                if (blank) {
                    ++s.ignored;
                    continue;
                }
                marked = engines::ocr_page_marked_text(pages);
            }
            claims.claim(fileName, stem);
            if (!havePdf)
                publishOutput(pdfOut, ocr_lines_pdf(ocr_pdf_pieces(marked)));
            if (!haveTxt) {
                // The text output is a bonus: a failed write leaves the PDF counted as done
                // (the next run writes it).
                if (core::publishNewBytes(txtOut, marked.trimmed().toUtf8()) != core::PublishResult::Published)
                    qCWarning(lcFiling) << "OCR text not written:" << txtOut;
            }
            ++s.ocr;
        } catch (const std::exception& e) {
            if (abandoned())
                break;
            const auto* u = dynamic_cast<const core::UserError*>(&e);
            qCWarning(lcFiling) << "OCR of" << fileName << "failed:" << core::errorText(e) << (u ? u->details() : QString());
            s.failures << fileName + QStringLiteral(" : ") + core::errorText(e);
        }
    }
    if (!abandoned())
        rebuild_fusion(s.ocrFolder, claims.fusionName(), [&claims](const QString& n) { return claims.textBelongs(n); });
    return s;
}

core::TextVar& progress_text() { return *progressVar(); }

int running_count()
{
    std::lock_guard<std::mutex> lock(mutex());
    return runs().pending;
}

bool wait_idle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (running_count() == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

}  // namespace etape5

// ---- the step -------------------------------------------------------------------------

namespace {

// Handles a finished run on the UI thread: frees its folders, then shows the summary.
void finishRun(const std::set<QString>& keys, const QString& summary, int ocrCount, QPointer<QWidget> parent)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex());
        for (const QString& k : keys)
            runs().busyFolders.erase(k);
        --runs().pending;
        last = runs().pending == 0;
    }
    if (last) {
        progressVar()->set(QString());
        core::appState().var_statut.set(QStringLiteral("✅ OCR terminé : %1 document(s) OCRisé(s)").arg(ocrCount));
    }
    core::dialogs().info(parent.data(), kTitle, summary);
}

}  // namespace

void etape5_ocr_pdfs(const QString& dossier_pdf)
{
    core::assertUiThread("etape5_ocr_pdfs");
    QPointer<QWidget> parent = core::_ui_dialog_parent();
    try {
        if (dossier_pdf.isEmpty() || !QFileInfo(dossier_pdf).isDir()) {
            // Inside a main folder that is not there (a share unmounted): that is what to say.
            const QString root = _clients_root_dir();
            const bool inRoot = !root.isEmpty() && QDir::cleanPath(QFileInfo(dossier_pdf).absoluteFilePath())
                                                       .startsWith(QDir::cleanPath(QFileInfo(root).absoluteFilePath()) + QLatin1Char('/'));
            core::dialogs().error(parent.data(), kTitle,
                                  inRoot && !main_folder_available() ? main_folder_missing_text(root)
                                                                     : QStringLiteral("Dossier PDF introuvable."));
            return;
        }
        const QStringList pdfs = etape5::list_pdfs(dossier_pdf);
        if (pdfs.isEmpty()) {
            core::dialogs().info(parent.data(), kTitle, QStringLiteral("Aucun PDF à OCRiser."));
            return;
        }
        const std::set<QString> keys{folderKey(dossier_pdf), intendedOcrFolder(dossier_pdf)};
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(mutex());
            Runs& r = runs();
            for (const QString& k : keys)
                busy = busy || r.busyFolders.count(k) > 0;
            if (!busy) {
                r.busyFolders.insert(keys.begin(), keys.end());
                ++r.pending;
            }
        }
        // Another process (the command line, a second instance) OCRing the same folder
        // holds the lock file of its OCR folder.
        std::shared_ptr<core::LockFile> folderLock;
        if (!busy) {
            bool otherProcess = false;
            folderLock = etape5::lock_ocr_folder(etape5::ocr_folder_for(dossier_pdf), &otherProcess);
            if (otherProcess) {
                std::lock_guard<std::mutex> lock(mutex());
                for (const QString& k : keys)
                    runs().busyFolders.erase(k);
                --runs().pending;
                busy = true;
            }
        }
        // Shown without the mutex: a message box runs its own event loop, in which a
        // finished run's summary (which takes the mutex) may be handled, and the workers
        // keep posting their progress meanwhile.
        if (busy) {
            core::dialogs().warning(parent.data(), kTitle, etape5::already_running_text(dossier_pdf));
            return;
        }
        showProgress(QStringLiteral("🔎 OCR : PDF 1 / %1 — %2").arg(pdfs.size()).arg(QFileInfo(pdfs.first()).fileName()));
        // On the background runner: the end of the application cancels the run, which
        // stops between pages, and waits for it.
        core::runInBackground(
            nullptr,
            [pdfs, dossier_pdf, folderLock](core::JobProgress& job) mutable {
                etape5::Summary s;
                try {
                    s = etape5::run(
                        pdfs, dossier_pdf,
                        [](int index, int count, const QString& name) {
                            const QString line = QStringLiteral("🔎 OCR : PDF %1 / %2 — %3").arg(index).arg(count).arg(name);
                            core::postToUi([line] { showProgress(line); });
                        },
                        &job.cancelFlag());
                } catch (const std::exception& e) {
                    s.failures << core::errorText(e);
                }
                folderLock.reset();
                return s;
            },
            [keys, parent, dossier_pdf](std::optional<etape5::Summary> s, std::exception_ptr) {
                const etape5::Summary summary = s.value_or(etape5::Summary{});
                core::notify_when_inactive(QStringLiteral("OCR terminé"),
                                           QStringLiteral("%1 document(s) OCRisé(s)\nDossier : %2")
                                               .arg(summary.ocr)
                                               .arg(QDir::toNativeSeparators(etape5::ocr_folder_for(dossier_pdf))));
                finishRun(keys, etape5::summary_text(summary), summary.ocr, parent);
            });
        core::dialogs().info(parent.data(), kTitle,
                             QStringLiteral("OCR lancé ✅\n\nL'app va traiter les PDFs en arrière-plan.\n"
                                            "Un bilan s'affichera à la fin."));
    } catch (const std::exception& e) {
        core::dialogs().error(parent.data(), kTitle, core::errorText(e));
    }
}

}  // namespace brv::filing
