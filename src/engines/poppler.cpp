#include "engines/poppler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "core/child_process.h"
#include "core/errors.h"
#include "core/files.h"
#include "engines/log.h"

namespace brv::engines {

namespace {

std::mutex g_overrideMutex;
std::optional<QStringList> g_candidateOverride;

QString pdftoppmName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("pdftoppm.exe");
#else
    return QStringLiteral("pdftoppm");
#endif
}

// Removes a folder with its content when the scope ends, whatever happens.
struct FolderRemover {
    QString path;
    ~FolderRemover()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

// Poppler's own diagnostics go to the log instead of the program's standard error.
void popplerNote(const std::string& msg, void*)
{
    qCDebug(lcEngines) << "poppler:" << QString::fromStdString(msg);
}

void routePopplerNotes()
{
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(&popplerNote, nullptr); });
}

}  // namespace

struct PopplerDocument::Impl {
    std::unique_ptr<poppler::document> doc;
    QString name;
};

PopplerDocument::PopplerDocument(const QString& path) : d(std::make_unique<Impl>())
{
    routePopplerNotes();
    d->name = QFileInfo(path).fileName();
    if (!QFileInfo(path).isFile())
        throw core::UserError(QStringLiteral("Le fichier PDF « %1 » est introuvable ou illisible.").arg(d->name));
    d->doc.reset(poppler::document::load_from_file(QFile::encodeName(path).toStdString()));
    if (!d->doc)
        throw core::UserError(QStringLiteral("Le PDF « %1 » est endommagé ou n'est pas un PDF valide.").arg(d->name),
                              QStringLiteral("poppler: load_from_file failed"));
    if (d->doc->is_locked())
        throw core::UserError(QStringLiteral("Le PDF « %1 » est protégé par un mot de passe.").arg(d->name));
}

PopplerDocument::~PopplerDocument() = default;

int PopplerDocument::pageCount() const { return d->doc->pages(); }

GreyImage PopplerDocument::renderGrey(int index, int dpi, int maxWidth) const
{
    std::unique_ptr<poppler::page> page(d->doc->create_page(index));
    if (!page)
        throw core::UserError(QStringLiteral("Page %1 du PDF « %2 » illisible.").arg(index + 1).arg(d->name));
    double res = dpi;
    if (maxWidth > 0) {
        const poppler::rectf box = page->page_rect(poppler::crop_box);
        const bool turned = page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape;
        const double widthPt = turned ? box.height() : box.width();
        const double widthPx = std::ceil(widthPt * dpi / 72.0);
        if (widthPx > maxWidth)
            res = std::floor(maxWidth * 72.0 / widthPt);
    }
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_gray8);
    const poppler::image img = renderer.render_page(page.get(), res, res);
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0)
        throw core::UserError(QStringLiteral("Page %1 du PDF « %2 » : rendu impossible.").arg(index + 1).arg(d->name));
    GreyImage out;
    out.width = img.width();
    out.height = img.height();
    out.stride = img.bytes_per_row();
    out.dpi = int(res);
    out.pixels = QByteArray(img.const_data(), qsizetype(out.stride) * out.height);
    return out;
}

bool PopplerDocument::pageHasText(int index) const
{
    std::unique_ptr<poppler::page> page(d->doc->create_page(index));
    if (!page)
        return false;
    const std::vector<char> utf8 = page->text().to_utf8();
    return !QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).trimmed().isEmpty();
}

void set_poppler_candidate_dirs_for_testing(std::optional<QStringList> dirs)
{
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_candidateOverride = std::move(dirs);
}

QStringList poppler_candidate_dirs()
{
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (g_candidateOverride)
            return *g_candidateOverride;
    }
    QStringList dirs;
    const QString exe = QCoreApplication::applicationFilePath();
    const QString exeDir = QCoreApplication::applicationDirPath();
    // 1. Application bundle: Contents/Frameworks/bin.
    if (exe.contains(QLatin1String(".app/Contents/MacOS/")))
        dirs << QDir::cleanPath(QDir(exeDir).absoluteFilePath(QStringLiteral("../Frameworks/bin")));
    // 2. The program's own folder.
    if (!exeDir.isEmpty()) {
        const QDir d(exeDir);
        dirs << QDir::cleanPath(d.absoluteFilePath(QStringLiteral("Frameworks/bin")))
             << QDir::cleanPath(d.absoluteFilePath(QStringLiteral("bin")))
             << QDir::cleanPath(d.absoluteFilePath(QStringLiteral("../bin")));
    }
#if defined(Q_OS_LINUX)
    // 3. Linux: the usual absolute install folders (the search path itself is never used).
    dirs << QStringLiteral("/usr/bin") << QStringLiteral("/usr/local/bin") << QStringLiteral("/opt/homebrew/bin");
#endif
    return dirs;
}

QString _get_poppler_bin_dir()
{
    try {
        for (const QString& dir : poppler_candidate_dirs()) {
            const QFileInfo d(dir);
            if (!d.isAbsolute() || !d.isDir())
                continue;
            const QFileInfo f(QDir(dir).filePath(pdftoppmName()));
            if (f.isFile())
                return d.absoluteFilePath();
        }
    } catch (...) {
        core::log_current_failure(lcEngines(), "pdftoppm folder lookup");
    }
    return {};
}

QString _poppler_pdftoppm_path()
{
    const QString dir = _get_poppler_bin_dir();
    if (dir.isEmpty())
        return {};
    return QDir(dir).filePath(pdftoppmName());
}

void _run_pdftoppm_to_pngs(const QString& pdfPath, const QString& outPrefix, int dpi, PageRange pages)
{
    const QString exe = _poppler_pdftoppm_path();
    if (exe.isEmpty())
        throw core::UserError(QStringLiteral("Poppler introuvable: pdftoppm non trouvé (chemin absolu)."));
    QStringList args{QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi)};
    if (pages.first > 0)
        args << QStringLiteral("-f") << QString::number(pages.first);
    if (pages.last > 0)
        args << QStringLiteral("-l") << QString::number(pages.last);
    args << pdfPath << outPrefix;

    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    core::ChildProcessGuard guard(p);  // own group, no secrets, no console window
    p.start(exe, args);
    if (!p.waitForStarted(-1))
        throw core::UserError(QStringLiteral("pdftoppm a échoué (code -1).\n") + p.errorString());
    p.waitForFinished(-1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (code != 0)
        throw core::UserError(QStringLiteral("pdftoppm a échoué (code %1).\n").arg(code) + (err.isEmpty() ? out : err));
}

std::vector<RgbImage> pdf_to_images_poppler(const QString& pdfPath, int dpi, PageRange pages)
{
    const QString pdf = QFileInfo(pdfPath).absoluteFilePath();
    FolderRemover tmp{core::makePrivateTempDir(QStringLiteral("brvn_pdf_"))};
    const QDir dir(tmp.path);
    _run_pdftoppm_to_pngs(pdf, dir.filePath(QStringLiteral("page")), dpi, pages);
    QStringList files = dir.entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::NoSort);
    std::sort(files.begin(), files.end());
    if (files.isEmpty())
        throw core::UserError(QStringLiteral("pdftoppm n'a produit aucune image (0 page ? PDF protégé ?)."));
    std::vector<RgbImage> images;
    images.reserve(size_t(files.size()));
    for (const QString& f : files)
        images.push_back(load_rgb_image(dir.filePath(f)));
    return images;
}

}  // namespace brv::engines
