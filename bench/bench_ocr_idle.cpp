// Memory of a window process around an OCR: resident memory before, at the peak, right
// after, and once the OCR pool has been idle for a minute (its threads end with their
// Tesseract engines and the heap is trimmed). A widget application (offscreen) so the
// pool has the window's size (cores - 1).
//
// Usage: QT_QPA_PLATFORM=offscreen bench_ocr_idle [pages=48] [idle seconds=65]
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <malloc.h>

#include "engines/ocr_pages.h"
#include "engines/pdf_writer.h"
#include "engines/poppler.h"
#include "engines/rgb_image.h"
#include "engines/tesseract_ocr.h"
#include "engines/tool_settings.h"

#include "bench_memory.h"

using namespace brv;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    engines::init_image_library(argv[0]);
    const int pages = argc > 1 ? std::max(1, atoi(argv[1])) : 48;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 65;
    QTextStream out(stdout);
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("texte.pdf")), scan = dir.filePath(QStringLiteral("scan.pdf"));
    {
        engines::PdfWriter pdf;
        pdf.setFont(QStringLiteral("Helvetica"), 11);
        for (int p = 0; p < pages; ++p) {
            pdf.addPage();
            for (int l = 0; l < 30; ++l)
                pdf.drawText(56, 780 - 22 * l, QStringLiteral("Page %1, ligne %2 : le tribunal judiciaire de Besançon a rendu sa décision.").arg(p + 1).arg(l + 1));
        }
        pdf.saveToFile(text);
        engines::PdfWriter s;
        for (const engines::RgbImage& img : engines::pdf_to_images_poppler(text, 200))
            s.addImagePage(engines::encode_jpeg(img, 85), engines::PdfWriter::kA4Width, engines::PdfWriter::kA4Height);
        s.saveToFile(scan);
    }
    malloc_trim(0);  // the scan's making is not part of the measure
    const double before = bench::statusMb("VmRSS:");
    const QStringList texts = engines::ocr_pdf_page_texts(scan);
    const double after = bench::statusMb("VmRSS:"), peak = bench::statusMb("VmHWM:");
    out << "pages " << texts.size() << ", pool threads " << engines::ocr_pool_threads() << "\n";
    out << "RSS before OCR MB: " << qRound(before) << "\npeak MB: " << qRound(peak) << "\nRSS right after MB: " << qRound(after)
        << " (engines alive: " << engines::live_tesseract_engines() << ")\n";
    out.flush();
    QThread::sleep(idleSeconds);
    out << "RSS after " << idleSeconds << " s idle MB: " << qRound(bench::statusMb("VmRSS:"))
        << " (engines alive: " << engines::live_tesseract_engines() << ")\n";
    malloc_trim(0);
    out << "RSS after one more heap trim MB: " << qRound(bench::statusMb("VmRSS:")) << "\n";
    return 0;
}
