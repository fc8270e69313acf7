#include "toolbox/compress.h"

#include <QButtonGroup>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "core/config.h"
#include "core/child_process.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "toolbox/log.h"
#include "core/files.h"
#include "core/french.h"
#include "core/progress.h"
#include "core/theme.h"
#include "engines/pdf_pages.h"

namespace brv::toolbox {

namespace {

const QString kTitle = QStringLiteral("Compresser PDF");

bool isFile(const QString& p) { return !p.isEmpty() && QFileInfo(p).isFile(); }

// A block that selects its radio button when clicked anywhere.
class LevelBlock : public QWidget {
public:
    LevelBlock(QRadioButton* radio, QWidget* parent) : QWidget(parent), radio_(radio) { setCursor(Qt::PointingHandCursor); }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        radio_->setChecked(true);
        e->accept();
    }

private:
    QRadioButton* radio_;
};

}  // namespace

const std::vector<CompressionLevel>& compression_levels()
{
    static const std::vector<CompressionLevel> levels{
        {QStringLiteral("/prepress"), QStringLiteral("Qualité élevée"), QStringLiteral("Documents importants / impression")},
        {QStringLiteral("/ebook"), QStringLiteral("Équilibré — recommandé"), QStringLiteral("Bon compromis taille / qualité")},
        {QStringLiteral("/screen"), QStringLiteral("Compression maximale"), QStringLiteral("Taille réduite pour email / RPVA")},
    };
    return levels;
}

std::optional<QString> _find_ghostscript_windows()
{
#ifdef Q_OS_WIN
    auto onPath = [](const QString& name) -> std::optional<QString> {
        const QString p = QStandardPaths::findExecutable(name);
        if (isFile(p))
            return p;
        return std::nullopt;
    };
    auto globbed = [](const QString& root, const QString& exe) -> std::optional<QString> {
        QStringList hits;
        const QDir gs(root);
        for (const QString& d : gs.entryList({QStringLiteral("gs*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString p = gs.filePath(d + QStringLiteral("/bin/") + exe);
            if (QFileInfo::exists(p))
                hits << QDir::toNativeSeparators(p);
        }
        std::sort(hits.begin(), hits.end(), std::greater<QString>());
        for (const QString& h : hits)
            if (isFile(h))
                return h;
        return std::nullopt;
    };
    if (auto p = onPath(QStringLiteral("gswin64c")))
        return p;
    if (auto p = globbed(QStringLiteral("C:/Program Files/gs"), QStringLiteral("gswin64c.exe")))
        return p;
    if (auto p = onPath(QStringLiteral("gswin32c")))
        return p;
    if (auto p = globbed(QStringLiteral("C:/Program Files (x86)/gs"), QStringLiteral("gswin32c.exe")))
        return p;
#endif
    return std::nullopt;
}

std::optional<QString> _find_ghostscript()
{
#ifdef Q_OS_WIN
    return _find_ghostscript_windows();
#else
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (isFile(onPath))
        return onPath;
    for (const char* p : {"/usr/bin/gs", "/usr/local/bin/gs", "/opt/homebrew/bin/gs"}) {
        const QString s = QString::fromLatin1(p);
        if (isFile(s) && QFileInfo(s).isExecutable())
            return s;
    }
    return std::nullopt;
#endif
}

namespace {
core::NameForAttempt compressedName(const QString& stem)
{
    return [stem](int n) {
        const QString tail = n == 0 ? QStringLiteral("_COMPRESSE.pdf") : QStringLiteral("_COMPRESSE_%1.pdf").arg(n + 1);
        return core::fitFileNameStem(stem, tail) + tail;
    };
}
}  // namespace

QString _compress_pdf_output_path(const QString& src_pdf)
{
    const QFileInfo fi(QFileInfo(src_pdf).absoluteFilePath());
    const QDir dir = fi.absoluteDir();
    const auto name = compressedName(fi.completeBaseName());
    for (int n = 0;; ++n) {
        const QString candidate = dir.filePath(name(n));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString _fmt_file_size(std::optional<qint64> num_bytes)
{
    const qint64 n = num_bytes.value_or(0);
    if (n < 1024)
        return QStringLiteral("%1 o").arg(n);
    if (n < 1048576)
        return core::french_number(double(n) / 1024.0, 1) + QStringLiteral(" Ko");
    return core::french_number(double(n) / 1048576.0, 1) + QStringLiteral(" Mo");
}

QString _ghostscript_compress_error_message(const QString& stderr_text, int returncode)
{
    const QString t = stderr_text.trimmed().toLower();
    if (t.isEmpty() && returncode != 0)
        return QStringLiteral("La compression a échoué. Réessayez avec un autre PDF.");
    if (t.contains(QLatin1String("password")) || t.contains(QLatin1String("encrypted")))
        return QStringLiteral("Ce PDF est protégé par un mot de passe. La compression n'est pas possible.");
    if (t.contains(QLatin1String("signed")) || t.contains(QLatin1String("signature")))
        return QStringLiteral("Ce PDF semble signé numériquement. La compression peut être bloquée.");
    if (t.contains(QLatin1String("permission")) && t.contains(QLatin1String("denied")))
        return QStringLiteral("Impossible d'écrire le fichier compressé. Vérifiez les droits du dossier.");
    if (t.contains(QLatin1String("undefinedfile")) || t.contains(QLatin1String("cannot open")) || t.contains(QLatin1String("ioerror")))
        return QStringLiteral("Fichier PDF invalide ou illisible.");
    if (t.contains(QLatin1String("already")) && t.contains(QLatin1String("optim")))
        return QStringLiteral("Ce PDF semble déjà optimisé. Le gain de taille peut être faible.");
    return QStringLiteral("La compression a échoué. Vérifiez que le fichier est un PDF valide.");
}

QString _compression_gain_text(qint64 before, qint64 after)
{
    if (before <= 0 || after <= 0)
        return {};
    if (double(after) >= double(before) * 0.98)
        return QStringLiteral("\n\nCe PDF était déjà assez optimisé : le gain est faible.");
    double p = std::nearbyint((1.0 - double(after) / double(before)) * 100.0);  // ties to even
    if (p < 0)
        p = 0;
    return QStringLiteral("\n\nGain : environ %1 %").arg(qint64(p));
}

GsRun _run_ghostscript_compress(const QString& gs_exe, const QString& in_pdf, const QString& out_pdf,
                                const QString& pdfsettings, int timeout_ms)
{
    QProcess proc;
    core::ChildProcessGuard guard(proc);
    proc.setProgram(gs_exe);
    proc.setArguments({QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-dCompatibilityLevel=1.4"),
                       QStringLiteral("-dNOPAUSE"), QStringLiteral("-dQUIET"), QStringLiteral("-dBATCH"),
                       QStringLiteral("-dPDFSETTINGS=") + pdfsettings, QStringLiteral("-sOutputFile=") + out_pdf, in_pdf});
    proc.start();
    if (!proc.waitForStarted(30000))
        throw GsStartError(proc.errorString().toStdString());
    if (guard.waitForFinished(timeout_ms) != core::ChildProcessGuard::Wait::Finished)
        throw GsTimeout();
    GsRun r;
    r.returncode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    r.stdout_text = QString::fromUtf8(proc.readAllStandardOutput());
    r.stderr_text = QString::fromUtf8(proc.readAllStandardError());
    return r;
}

CompressOutcome compress_pdf_file(const QString& gs_exe, const QString& src_pdf, const QString& level, int timeout_ms)
{
    CompressOutcome out;
    const QFileInfo src(QFileInfo(src_pdf).absoluteFilePath());
    const QString folder = src.absolutePath();
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir() || !folderInfo.isWritable()) {
        out.message = QStringLiteral("Impossible d'écrire dans ce dossier. Choisissez un autre emplacement ou vérifiez vos droits.");
        return out;
    }
    QFile srcFile(src.filePath());
    if (!src.isFile() || !srcFile.open(QIODevice::ReadOnly)) {
        out.message = QStringLiteral("Impossible de lire le fichier sélectionné.");
        return out;
    }
    const qint64 before = srcFile.size();
    srcFile.close();
    // An empty file, or another kind named ".pdf", never reaches Ghostscript (which would
    // make a blank page of it and report success).
    if (!engines::looks_like_pdf(src.filePath())) {
        out.message = QStringLiteral("Veuillez sélectionner un fichier PDF valide.");
        return out;
    }
    // A signed PDF rewritten by Ghostscript loses its signature's worth: refused before it runs.
    if (engines::pdf_is_signed(src.filePath())) {
        out.message = QStringLiteral("Ce PDF est signé électroniquement : la compression invaliderait la signature. "
                                     "Le fichier d'origine est conservé tel quel.");
        return out;
    }

    // Ghostscript writes into a private folder; the result is published under the first
    // free "_COMPRESSE" name only once it is complete, so no existing file is ever replaced
    // and a failed or stopped run leaves nothing beside the source.
    QString work;
    try {
        work = core::makePrivateTempDir(QStringLiteral("brvn_gs_"));
    } catch (const core::UserError& e) {
        core::log_failure(lcToolbox(), "compression work folder", e);
        out.message = QStringLiteral("Impossible d'écrire dans ce dossier. Choisissez un autre emplacement ou vérifiez vos droits.");
        return out;
    }
    struct Cleanup {
        QString dir;
        ~Cleanup() { QDir(dir).removeRecursively(); }
    } cleanup{work};
    const QString tmpOut = QDir(work).filePath(QStringLiteral("out.pdf"));

    GsRun run;
    try {
        run = _run_ghostscript_compress(gs_exe, src.filePath(), tmpOut, level, timeout_ms);
    } catch (const GsTimeout&) {
        out.message = QStringLiteral("La compression a pris trop de temps. Réessayez avec un PDF plus petit.");
        return out;
    } catch (const GsStartError& e) {
        out.message = core::user_friendly_error(kTitle, QStringLiteral("La compression n'a pas pu être lancée."), &e).second;
        return out;
    }
    // Ghostscript exits with 0 when it could not open a protected or damaged file and wrote
    // no page of it; that run failed all the same. It says so on either stream.
    const QString errLower = (run.stderr_text + QLatin1Char('\n') + run.stdout_text).toLower();
    const bool noPages = errLower.contains(QLatin1String("requires a password"))
                         || errLower.contains(QLatin1String("no pages will be processed"));
    if (run.returncode != 0 || noPages || !QFileInfo::exists(tmpOut)) {
        const QString text = run.stderr_text.trimmed().isEmpty() ? run.stdout_text : run.stderr_text;
        out.message = _ghostscript_compress_error_message(text, run.returncode);
        return out;
    }
    // A result that is not smaller is no compression: nothing is written beside the source.
    const qint64 produced = QFileInfo(tmpOut).size();
    if (before > 0 && produced >= before) {
        out.no_gain = true;
        out.message = QStringLiteral("Compression : aucun gain : le fichier d'origine est conservé.\n\nFichier d'origine (inchangé) :\n") +
                      src.fileName() + QStringLiteral(" (") + _fmt_file_size(before) +
                      QStringLiteral(")\n\nLe résultat de la compression aurait pesé ") + _fmt_file_size(produced) +
                      QStringLiteral(" : aucune copie n'est écrite.");
        return out;
    }
    QString published;
    try {
        published = core::publishUniqueFile(folder, compressedName(src.completeBaseName()), tmpOut);
    } catch (const core::UserError& e) {
        core::log_failure(lcToolbox(), "compressed copy", e);
        out.message = QStringLiteral("Impossible d'écrire dans ce dossier. Choisissez un autre emplacement ou vérifiez vos droits.");
        return out;
    }
    const qint64 after = QFileInfo(published).size();
    out.ok = true;
    out.output_path = published;
    out.message = QStringLiteral("Compression terminée ✅\n\nFichier d'origine (inchangé) :\n") + src.fileName()
                  + QStringLiteral(" (") + _fmt_file_size(before) + QStringLiteral(")\n\nFichier compressé :\n")
                  + QFileInfo(published).fileName() + QStringLiteral(" (") + _fmt_file_size(after) + QStringLiteral(")")
                  + _compression_gain_text(before, after) + QStringLiteral("\n\nDossier :\n") + QFileInfo(published).absolutePath();
    return out;
}

std::optional<QString> _ask_pdf_compression_level(QWidget* parent)
{
    QDialog dlg(core::_ui_dialog_parent(parent));
    dlg.setObjectName(QStringLiteral("compression_level"));
    dlg.setWindowTitle(QStringLiteral("Niveau de compression"));
    dlg.setFixedSize(760, 560);
    auto* lay = new QVBoxLayout(&dlg);
    lay->setContentsMargins(22, 12, 22, 12);
    auto* heading = new QLabel(QStringLiteral("Choisissez le niveau de compression"), &dlg);
    heading->setFont(core::helvetica(12, true));
    lay->addWidget(heading);
    auto* group = new QButtonGroup(&dlg);
    std::vector<QRadioButton*> radios;
    for (const CompressionLevel& lv : compression_levels()) {
        auto* radio = new QRadioButton(lv.title);
        auto* block = new LevelBlock(radio, &dlg);
        radio->setParent(block);
        radio->setObjectName(QStringLiteral("level") + lv.value.mid(1));
        radio->setFont(core::helvetica(11, true));
        radio->setCursor(Qt::PointingHandCursor);
        auto* bl = new QVBoxLayout(block);
        bl->setContentsMargins(0, 6, 0, 6);
        bl->addWidget(radio);
        auto* sub = new QLabel(lv.subtitle, block);
        sub->setFont(core::helvetica(10));
        sub->setStyleSheet(core::text_color_style(core::SUBTEXT));
        sub->setWordWrap(true);
        sub->setMaximumWidth(520);
        sub->setContentsMargins(26, 0, 0, 0);
        sub->setCursor(Qt::PointingHandCursor);
        sub->setAttribute(Qt::WA_TransparentForMouseEvents);
        bl->addWidget(sub);
        group->addButton(radio);
        radios.push_back(radio);
        if (lv.value == QLatin1String("/ebook"))
            radio->setChecked(true);
        lay->addWidget(block);
    }
    auto* note = new QLabel(QStringLiteral("Compression locale sécurisée — aucun document envoyé en ligne."), &dlg);
    note->setFont(core::helvetica(9));
    note->setStyleSheet(core::text_color_style(core::PLACEHOLDER));
    lay->addWidget(note);
    lay->addStretch(1);
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), &dlg);
    auto* ok = new QPushButton(QStringLiteral("Compresser"), &dlg);
    for (QPushButton* b : {cancel, ok}) {
        b->setFont(core::helvetica(10));
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 18);
        b->setAutoDefault(false);
    }
    ok->setObjectName(QStringLiteral("compresser"));
    cancel->setObjectName(QStringLiteral("annuler"));
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(ok);
    lay->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    core::set_dialog_buttons(&dlg, ok, cancel);
    core::_modal_focus(&dlg, parent, true);
    if (core::dialogs().exec(&dlg) != QDialog::Accepted)
        return std::nullopt;
    const auto& levels = compression_levels();
    for (size_t i = 0; i < radios.size(); ++i)
        if (radios[i]->isChecked())
            return levels[i].value;
    return std::nullopt;
}

bool _show_ghostscript_install_popup_windows(QWidget* parent)
{
    QDialog dlg(core::_ui_dialog_parent(parent));
    dlg.setObjectName(QStringLiteral("ghostscript_install"));
    dlg.setWindowTitle(QStringLiteral("Compression PDF"));
    auto* lay = new QVBoxLayout(&dlg);
    lay->setContentsMargins(16, 14, 16, 14);
    auto* heading = new QLabel(QStringLiteral("Compression PDF indisponible"), &dlg);
    heading->setFont(core::helvetica(12, true));
    lay->addWidget(heading);
    auto* divider = new QLabel(QString(22, QChar(0x2501)), &dlg);
    divider->setStyleSheet(core::text_color_style(core::DIVIDER));
    lay->addWidget(divider);
#if defined(Q_OS_WIN)
    const QString body = QStringLiteral(
        "Tavel utilise Ghostscript pour compresser les PDF localement.\n\nPour installer Ghostscript sur Windows :\n\n"
        "1. Cliquez sur :\n« Télécharger Ghostscript »\n\n2. Une page internet va s'ouvrir.\n\n3. Téléchargez :\n"
        "« GPL Ghostscript for Windows (64 bit) »\n\n4. Lancez ensuite l'installation.\n\n5. Une fois l'installation terminée :\n"
        "revenez dans Tavel puis cliquez sur « Réessayer ».");
#elif defined(Q_OS_MACOS)
    const QString body = QStringLiteral(
        "Tavel utilise Ghostscript pour compresser les PDF localement.\n\nPour installer Ghostscript sur macOS :\n\n"
        "1. Ouvrez le Terminal.\n\n2. Avec Homebrew, tapez :\n« brew install ghostscript »\n\n"
        "3. Une fois l'installation terminée :\nrevenez dans Tavel puis cliquez sur « Réessayer ».");
#else
    const QString body = QStringLiteral(
        "Tavel utilise Ghostscript pour compresser les PDF localement.\n\nPour installer Ghostscript sur Linux :\n\n"
        "1. Installez le paquet « ghostscript » de votre distribution\n(par exemple : sudo apt install ghostscript).\n\n"
        "2. Une fois l'installation terminée :\nrevenez dans Tavel puis cliquez sur « Réessayer ».");
#endif
    auto* text = new QLabel(body, &dlg);
    text->setObjectName(QStringLiteral("body"));
    text->setWordWrap(true);
    text->setMaximumWidth(460);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lay->addWidget(text);
    auto* note = new QLabel(QStringLiteral("Compression locale sécurisée\nAucun document n'est envoyé en ligne."), &dlg);
    note->setFont(core::helvetica(9));
    note->setStyleSheet(core::text_color_style(core::MUTED));
    lay->addWidget(note);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* dl = new QPushButton(QStringLiteral("Télécharger Ghostscript"), &dlg);
    auto* retry = new QPushButton(QStringLiteral("Réessayer"), &dlg);
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), &dlg);
    dl->setObjectName(QStringLiteral("telecharger"));
    retry->setObjectName(QStringLiteral("reessayer"));
    cancel->setObjectName(QStringLiteral("annuler"));
    const int cw = dlg.fontMetrics().horizontalAdvance(QLatin1Char('0'));
    dl->setMinimumWidth(cw * 22);
    retry->setMinimumWidth(cw * 16);
    cancel->setMinimumWidth(cw * 16);
    for (QPushButton* b : {dl, retry, cancel}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    lay->addLayout(row);
    dlg.setFixedSize(dlg.sizeHint());
    bool again = false;
    QObject::connect(dl, &QPushButton::clicked, &dlg, [&dlg] {
        if (!core::dialogs().openUrl(QUrl(QStringLiteral(BRIEVON_GHOSTSCRIPT_URL))))
            core::dialogs().error(&dlg, QStringLiteral("Ghostscript"), QStringLiteral("Impossible d'ouvrir la page de téléchargement."));
    });
    QObject::connect(retry, &QPushButton::clicked, &dlg, [&] {
        again = true;
        dlg.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    core::set_dialog_buttons(&dlg, retry, cancel);
    core::_modal_focus(&dlg, parent, true);
    core::dialogs().exec(&dlg);
    return again;
}

void compresser_pdf()
{
    core::assertUiThread("compresser_pdf");
    QWidget* parent = core::_ui_dialog_parent();
    const auto gs = _find_ghostscript();
    if (!gs) {
        if (_show_ghostscript_install_popup_windows(parent)) {
            QTimer::singleShot(150, [] { compresser_pdf(); });
        }
        return;
    }
    const QString src = core::dialogs().chooseFile(parent, QStringLiteral("Choisir un PDF à compresser"), QString(),
                                                   QStringLiteral("PDF (*.pdf);;Tous les fichiers (*.*)"));
    if (src.isEmpty())
        return;
    if (!QFileInfo(src).isFile() || !src.toLower().endsWith(QLatin1String(".pdf")) || !engines::looks_like_pdf(src)) {
        core::dialogs().error(parent, kTitle, QStringLiteral("Veuillez sélectionner un fichier PDF valide."));
        return;
    }
    const auto level = _ask_pdf_compression_level(parent);
    if (!level)
        return;
    CompressOutcome res;
    try {
        res = core::runWithProgress(parent, kTitle, QStringLiteral("Compression en cours…"),
                                    [gs = *gs, src, lv = *level] { return compress_pdf_file(gs, src, lv); });
    } catch (const std::exception& e) {
        res.ok = false;
        res.message = core::user_friendly_error(kTitle, QStringLiteral("La compression n'a pas pu être lancée."), &e).second;
    }
    if (res.ok || res.no_gain)
        core::dialogs().info(parent, kTitle, res.message);
    else
        core::dialogs().error(parent, kTitle, res.message);
}

}  // namespace brv::toolbox
