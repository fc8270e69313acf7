#include "engines/qpdf_util.h"

#include <QFile>
#include <QFileInfo>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>

#include "core/errors.h"

namespace brv::engines::qpdf_util {

namespace {
QString fileLabel(const QString& path) { return QFileInfo(path).fileName(); }
}  // namespace

void throwReadError(const QString& path, const std::exception& e)
{
    const QString name = fileLabel(path);
    if (auto* q = dynamic_cast<const QPDFExc*>(&e)) {
        if (q->getErrorCode() == qpdf_e_password)
            throw core::UserError(QStringLiteral("Le PDF « %1 » est protégé par un mot de passe.").arg(name));
        if (q->getErrorCode() == qpdf_e_system)
            throw core::UserError(QStringLiteral("Le fichier PDF « %1 » est introuvable ou illisible.").arg(name));
        throw core::UserError(QStringLiteral("Le PDF « %1 » est endommagé ou n'est pas un PDF valide.").arg(name),
                              QStringLiteral("qpdf: ") + QString::fromStdString(q->getMessageDetail()));
    }
    if (dynamic_cast<const QPDFSystemError*>(&e))
        throw core::UserError(QStringLiteral("Le fichier PDF « %1 » est introuvable ou illisible.").arg(name));
    throw core::UserError(QStringLiteral("Le PDF « %1 » est endommagé ou n'est pas un PDF valide.").arg(name),
                          QStringLiteral("qpdf: ") + QString::fromUtf8(e.what()));
}

std::unique_ptr<QPDF> open(const QString& path)
{
    if (!QFileInfo(path).isFile())
        throw core::UserError(QStringLiteral("Le fichier PDF « %1 » est introuvable ou illisible.").arg(fileLabel(path)));
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    try {
        pdf->processFile(QFile::encodeName(path).constData());
        // Walking the page tree here makes a broken one fail now, with the file's name.
        pdf->pushInheritedAttributesToPage();
        (void)QPDFPageDocumentHelper(*pdf).getAllPages();
    } catch (const std::exception& e) {
        throwReadError(path, e);
    }
    return pdf;
}

ShownPage shownPage(QPDFPageObjectHelper& page)
{
    ShownPage s;
    QPDFObjectHandle::Rectangle r = page.getCropBox(false, false).getArrayAsRectangle();
    // A box may be given with its corners in any order.
    s.box = QPDFObjectHandle::Rectangle(std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                                        std::max(r.lly, r.ury));
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    int rotation = 0;
    if (rotate.isInteger())
        rotation = int(rotate.getIntValue() % 360);
    else if (rotate.isReal())
        rotation = int(rotate.getNumericValue()) % 360;
    if (rotation < 0)
        rotation += 360;
    // Only quarter turns exist; anything else is read as no turn, as viewers do.
    s.rotation = rotation % 90 == 0 ? rotation : 0;
    const double w = s.box.urx - s.box.llx, h = s.box.ury - s.box.lly;
    const bool quarter = s.rotation == 90 || s.rotation == 270;
    s.width = quarter ? h : w;
    s.height = quarter ? w : h;
    return s;
}

void overlayForm(QPDF& pdf, QPDFPageObjectHelper& page, QPDFObjectHandle form, const std::string& prefix)
{
    QPDFObjectHandle pageObj = page.getObjectHandle();
    QPDFObjectHandle resources = pageObj.getKey("/Resources");
    resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    pageObj.replaceKey("/Resources", resources);
    int suffix = 0;
    const std::string name = resources.getUniqueResourceName(prefix, suffix);
    xobjects.replaceKey(name, form);

    const QPDFObjectHandle::Rectangle box = shownPage(page).box;
    const std::string place = page.placeFormXObject(form, name, box, /*invert_transformations=*/true,
                                                    /*allow_shrink=*/true, /*allow_expand=*/true);
    // The original content in its own graphics state, so that whatever it leaves set does
    // not move what is drawn above it.
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\n" + place + "\n"), false);
}

QByteArray withInfo(const QByteArray& bytes, const QString& title, const QString& author)
{
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("document", bytes.constData(), size_t(bytes.size()));
        QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
        if (!info.isDictionary()) {
            info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            pdf.getTrailer().replaceKey("/Info", info);
        }
        if (!title.isEmpty())
            info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
        if (!author.isEmpty())
            info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(author.toStdString()));
        QPDFWriter w(pdf);
        w.setOutputMemory();
        w.write();
        std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char*>(buf->getBuffer()), qsizetype(buf->getSize()));
    } catch (const std::exception& e) {
        throw core::UserError(QStringLiteral("Écriture PDF impossible (informations du document)."), QString::fromUtf8(e.what()));
    }
}

}  // namespace brv::engines::qpdf_util
