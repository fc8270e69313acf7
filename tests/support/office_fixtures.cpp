#include "support/office_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <zip.h>

namespace brv::test {

QByteArray zipBytes(const std::vector<std::pair<const char*, QByteArray>>& entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("z.zip");
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::vector<QByteArray> keep;
    keep.reserve(entries.size());
    for (const auto& [name, content] : entries) {
        keep.push_back(content);
        zip_file_add(z, name, zip_source_buffer(z, keep.back().constData(), zip_uint64_t(keep.back().size()), 0), ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray docxBytes(const QString& text)
{
    return zipBytes(
        {{"[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/word/document.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
         {"_rels/.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
          "Target=\"word/document.xml\"/></Relationships>"},
         {"word/document.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
          "<w:body><w:p><w:r><w:t>" + text.toUtf8() + "</w:t></w:r></w:p></w:body></w:document>"}});
}

namespace {

void writeEntries(GsfOutfile* dir, const std::vector<OleEntry>& entries)
{
    for (const OleEntry& e : entries) {
        GsfOutput* child = gsf_outfile_new_child(dir, e.name.toUtf8().constData(), e.storage);
        if (e.storage)
            writeEntries(GSF_OUTFILE(child), e.children);
        else
            gsf_output_write(child, size_t(e.data.size()), reinterpret_cast<const guint8*>(e.data.constData()));
        gsf_output_close(child);
        g_object_unref(child);
    }
}

}  // namespace

QByteArray oleBytes(const std::vector<OleEntry>& entries)
{
    GsfOutput* mem = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new(mem);
    writeEntries(ole, entries);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    const QByteArray out(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem))),
                         qsizetype(gsf_output_size(mem)));
    gsf_output_close(mem);
    g_object_unref(mem);
    return out;
}

QByteArray utf16le(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

QByteArray msgBytes(const QString& subject, const QString& body, const std::vector<std::pair<QString, QByteArray>>& attachments)
{
    std::vector<OleEntry> entries{{"__properties_version1.0", QByteArray(32, '\0'), {}, false},
                                  {"__substg1.0_0037001F", utf16le(subject), {}, false},
                                  {"__substg1.0_1000001F", utf16le(body), {}, false}};
    int i = 0;
    for (const auto& [name, data] : attachments) {
        OleEntry st;
        st.storage = true;
        st.name = QStringLiteral("__attach_version1.0_#") + QStringLiteral("%1").arg(i++, 8, 16, QLatin1Char('0')).toUpper();
        st.children = {{"__properties_version1.0", QByteArray(8, '\0'), {}, false},
                       {"__substg1.0_3707001F", utf16le(name), {}, false},
                       {"__substg1.0_37010102", data, {}, false}};
        entries.push_back(std::move(st));
    }
    return oleBytes(entries);
}

QByteArray protectedOoxmlBytes()
{
    QByteArray info("\x04\x00\x04\x00\x40\x00\x00\x00", 8);
    info += QByteArray(120, '\x11');
    QByteArray package("\x00\x10\x00\x00\x00\x00\x00\x00", 8);
    package += QByteArray(4096, '\x5A');
    return oleBytes({{"EncryptionInfo", info, {}, false}, {"EncryptedPackage", package, {}, false}});
}

}  // namespace brv::test
