#include "support/tnef_writer.h"

namespace brv::test {

namespace {

void le16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

void le32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

void pad4(QByteArray& b, qsizetype size)
{
    b.append(QByteArray((4 - size % 4) % 4, '\0'));
}

enum : quint16 { PT_LONG = 0x0003, PT_BOOLEAN = 0x000B, PT_OBJECT = 0x000D, PT_STRING8 = 0x001E, PT_UNICODE = 0x001F, PT_BINARY = 0x0102 };

enum : quint32 {
    attSubject = 0x00018004,
    attMessageClass = 0x00078008,
    attBody = 0x0002800C,
    attAttachData = 0x0006800F,
    attAttachTitle = 0x00018010,
    attAttachRenddata = 0x00069002,
    attMsgProps = 0x00069003,
    attAttachment = 0x00069005,
    attTnefVersion = 0x00089006,
    attOemCodepage = 0x00069007,
};

// The variable-size value form: one value, its size, the bytes, padding.
QByteArray variable(const QByteArray& data)
{
    QByteArray b;
    le32(b, 1);
    le32(b, quint32(data.size()));
    b += data;
    pad4(b, data.size());
    return b;
}

// Rendering of an attachment: by-file type, position, width and height, flags.
QByteArray rendering()
{
    QByteArray rend;
    le16(rend, 1);
    le32(rend, 0xFFFFFFFF);
    le16(rend, 0);
    le16(rend, 0);
    le32(rend, 0);
    return rend;
}

}  // namespace

TnefProps& TnefProps::value(quint16 type, quint16 id, const QByteArray& encoded)
{
    le16(body_, type);
    le16(body_, id);
    body_ += encoded;
    ++count_;
    return *this;
}

TnefProps& TnefProps::string8(quint16 id, const QByteArray& text) { return value(PT_STRING8, id, variable(text + '\0')); }

TnefProps& TnefProps::unicode(quint16 id, const QString& text)
{
    QByteArray utf16;
    for (QChar c : text)
        le16(utf16, c.unicode());
    le16(utf16, 0);
    return value(PT_UNICODE, id, variable(utf16));
}

TnefProps& TnefProps::binary(quint16 id, const QByteArray& data) { return value(PT_BINARY, id, variable(data)); }

TnefProps& TnefProps::longValue(quint16 id, quint32 v)
{
    QByteArray b;
    le32(b, v);
    return value(PT_LONG, id, b);
}

TnefProps& TnefProps::boolean(quint16 id, bool v)
{
    QByteArray b;
    le16(b, v ? 1 : 0);
    pad4(b, 2);
    return value(PT_BOOLEAN, id, b);
}

TnefProps& TnefProps::object(quint16 id, const QByteArray& iid, const QByteArray& data) { return value(PT_OBJECT, id, variable(iid + data)); }

TnefProps& TnefProps::namedLong(quint16 id, quint32 number, quint32 v)
{
    QByteArray b = QByteArray::fromHex("0820060000000000c000000000000046");   // a name space GUID
    le32(b, 0);        // named by number
    le32(b, number);
    le32(b, v);
    return value(PT_LONG, id, b);
}

QByteArray TnefProps::bytes() const
{
    QByteArray b;
    le32(b, quint32(count_));
    return b + body_;
}

QByteArray TnefProps::iidMessage() { return QByteArray::fromHex("0703020000000000c000000000000046"); }

TnefWriter::TnefWriter()
{
    le32(out_, 0x223E9F78);
    le16(out_, 0x0001);
    QByteArray version;
    le32(version, 0x00010000);
    attribute(1, attTnefVersion, version);
    QByteArray codepage;
    le32(codepage, 1252);
    le32(codepage, 0);
    attribute(1, attOemCodepage, codepage);
}

TnefWriter& TnefWriter::attribute(quint8 level, quint32 id, const QByteArray& data, bool goodChecksum)
{
    out_.append(char(level));
    le32(out_, id);
    le32(out_, quint32(data.size()));
    out_ += data;
    quint32 sum = 0;
    for (char c : data)
        sum += quint8(c);
    le16(out_, quint16(goodChecksum ? sum : sum + 1));
    return *this;
}

TnefWriter& TnefWriter::messageClass(const QByteArray& cls) { return attribute(1, attMessageClass, cls + '\0'); }
TnefWriter& TnefWriter::subject(const QByteArray& s) { return attribute(1, attSubject, s + '\0'); }
TnefWriter& TnefWriter::body(const QByteArray& text) { return attribute(1, attBody, text); }
TnefWriter& TnefWriter::messageProps(const TnefProps& props) { return attribute(1, attMsgProps, props.bytes()); }

TnefWriter& TnefWriter::attachment(const QByteArray& title, const QByteArray& data, const TnefProps& props)
{
    attribute(2, attAttachRenddata, rendering());
    attribute(2, attAttachTitle, title + '\0');
    attribute(2, attAttachData, data);
    if (props.count() > 0)
        attribute(2, attAttachment, props.bytes());
    return *this;
}

TnefWriter& TnefWriter::attachmentProps(const QByteArray& title, const TnefProps& props)
{
    attribute(2, attAttachRenddata, rendering());
    attribute(2, attAttachTitle, title + '\0');
    attribute(2, attAttachment, props.bytes());
    return *this;
}

QByteArray TnefWriter::compressedRtf(const QByteArray& rtf, bool compress)
{
    QByteArray contents;
    if (!compress) {
        contents = rtf;
    } else {
        // Literal runs of eight; the last run ends with a reference to the write position.
        const unsigned start = 207;
        qsizetype i = 0;
        for (;;) {
            const qsizetype n = std::min<qsizetype>(8, rtf.size() - i);
            if (n == 8) {
                contents.append('\0');
                contents += rtf.mid(i, 8);
                i += 8;
                continue;
            }
            contents.append(char(1 << n));
            contents += rtf.mid(i, n);
            const unsigned write = (start + unsigned(rtf.size())) & 0xFFF;
            const unsigned ref = write << 4;
            contents.append(char(ref >> 8));
            contents.append(char(ref & 0xFF));
            break;
        }
    }
    quint32 crc = 0;
    if (compress) {
        for (char c : contents) {
            quint32 x = (crc ^ quint8(c)) & 0xFF;
            for (int k = 0; k < 8; ++k)
                x = (x & 1) ? (x >> 1) ^ 0xEDB88320u : x >> 1;
            crc = x ^ (crc >> 8);
        }
    }
    QByteArray out;
    le32(out, quint32(contents.size() + 12));
    le32(out, quint32(rtf.size()));
    le32(out, compress ? 0x75465A4C : 0x414C454D);
    le32(out, crc);
    return out + contents;
}

}  // namespace brv::test
