#include "mail/mime/tnef.h"

#include <QByteArrayView>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <map>

#include "core/rtf_text.h"
#include "mail/mail_record.h"
#include "mail/mime/charset.h"
#include "mail/mime/html_text.h"

namespace brv::mail::mime {

namespace {

constexpr quint32 kSignature = 0x223E9F78;

// Attribute ids (type in the high word, id in the low word) and levels.
enum : quint32 {
    attSubject = 0x00018004,
    attMessageClass = 0x00078008,
    attBody = 0x0002800C,
    attAttachData = 0x0006800F,
    attAttachTitle = 0x00018010,
    attAttachTransportFilename = 0x00069001,
    attAttachRenddata = 0x00069002,
    attMsgProps = 0x00069003,
    attAttachment = 0x00069005,
    attOemCodepage = 0x00069007,
};
enum : quint8 { LVL_MESSAGE = 1, LVL_ATTACHMENT = 2 };

// Property types.
enum : quint16 {
    PT_UNSPECIFIED = 0x0000,
    PT_NULL = 0x0001,
    PT_I2 = 0x0002,
    PT_LONG = 0x0003,
    PT_R4 = 0x0004,
    PT_DOUBLE = 0x0005,
    PT_CURRENCY = 0x0006,
    PT_APPTIME = 0x0007,
    PT_ERROR = 0x000A,
    PT_BOOLEAN = 0x000B,
    PT_OBJECT = 0x000D,
    PT_I8 = 0x0014,
    PT_STRING8 = 0x001E,
    PT_UNICODE = 0x001F,
    PT_SYSTIME = 0x0040,
    PT_CLSID = 0x0048,
    PT_SVREID = 0x00FB,
    PT_SRESTRICT = 0x00FD,
    PT_ACTIONS = 0x00FE,
    PT_BINARY = 0x0102,
    MV_FLAG = 0x1000,
};

// Property ids read.
enum : quint16 {
    PR_MESSAGE_CLASS = 0x001A,
    PR_SUBJECT = 0x0037,
    PR_BODY = 0x1000,
    PR_RTF_COMPRESSED = 0x1009,
    PR_BODY_HTML = 0x1013,
    PR_DISPLAY_NAME = 0x3001,
    PR_ATTACH_DATA = 0x3701,
    PR_ATTACH_FILENAME = 0x3704,
    PR_ATTACH_METHOD = 0x3705,
    PR_ATTACH_LONG_FILENAME = 0x3707,
    PR_INTERNET_CPID = 0x3FDE,
    PR_MESSAGE_CODEPAGE = 0x3FFD,
};
constexpr quint32 ATTACH_EMBEDDED_MSG = 5;

// IID_IMessage {00020307-0000-0000-C000-000000000046} as stored (little-endian fields).
const QByteArray kIidMessage = QByteArray::fromHex("0703020000000000c000000000000046");

// A failure inside the reader: the French reason.
struct Damaged {
    QString why;
};

[[noreturn]] void damaged(const QString& why) { throw Damaged{why}; }

// Bounded little-endian reads over a view of the stream; base is the view's offset in the
// whole stream, for the positions named in the reasons.
class Cursor {
public:
    Cursor(QByteArrayView b, qsizetype base) : b_(b), base_(base) {}
    qsizetype left() const { return b_.size() - pos_; }
    qsizetype pos() const { return base_ + pos_; }
    QByteArrayView take(qint64 n)
    {
        if (n < 0 || n > left())
            damaged(QStringLiteral("données tronquées à l'octet %1").arg(pos()));
        const QByteArrayView v = b_.sliced(pos_, qsizetype(n));
        pos_ += qsizetype(n);
        return v;
    }
    void skip(qint64 n) { take(n); }
    quint8 u8() { return quint8(take(1)[0]); }
    quint16 u16()
    {
        const QByteArrayView v = take(2);
        return quint16(quint8(v[0]) | quint8(v[1]) << 8);
    }
    quint32 u32()
    {
        const QByteArrayView v = take(4);
        return quint32(quint8(v[0])) | quint32(quint8(v[1])) << 8 | quint32(quint8(v[2])) << 16 | quint32(quint8(v[3])) << 24;
    }
    // Up to the next multiple of 4 from start.
    void pad(qsizetype size) { skip((4 - size % 4) % 4); }

private:
    QByteArrayView b_;
    qsizetype base_;
    qsizetype pos_ = 0;
};

quint32 le32(QByteArrayView v)
{
    return v.size() < 4 ? 0
                        : quint32(quint8(v[0])) | quint32(quint8(v[1])) << 8 | quint32(quint8(v[2])) << 16 |
                              quint32(quint8(v[3])) << 24;
}

// The first value of one property, as stored.
struct Prop {
    quint16 type = 0;
    QByteArrayView value;   // for an object, what follows the interface id
    QByteArrayView iid;     // objects only
    quint32 number = 0;     // integer types
};
using Props = std::map<quint16, Prop>;

// Byte size of one value of a fixed-size type; -1 for a variable-size type; -2 unknown.
int fixedSize(quint16 base)
{
    switch (base) {
    case PT_I2:
    case PT_BOOLEAN: return 2;
    case PT_NULL:
    case PT_UNSPECIFIED:
    case PT_LONG:
    case PT_R4:
    case PT_ERROR: return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME: return 8;
    case PT_CLSID: return 16;
    case PT_OBJECT:
    case PT_STRING8:
    case PT_UNICODE:
    case PT_BINARY:
    case PT_SVREID:
    case PT_SRESTRICT:
    case PT_ACTIONS: return -1;
    default: return -2;
    }
}

// An encapsulated property list (message or attachment properties); the first value of
// each property kept.
Props readProps(QByteArrayView data, qsizetype base)
{
    Props out;
    Cursor c(data, base);
    const quint32 count = c.u32();
    // Every property takes at least 4 bytes.
    if (qint64(count) * 4 > c.left())
        damaged(QStringLiteral("liste de propriétés tronquée à l'octet %1").arg(c.pos()));
    for (quint32 i = 0; i < count; ++i) {
        const quint16 type = c.u16();
        const quint16 id = c.u16();
        if (id >= 0x8000) {
            // A named property: its name space and name or number, skipped.
            c.skip(16);
            const quint32 kind = c.u32();
            if (kind == 0) {
                c.skip(4);
            } else if (kind == 1) {
                const quint32 len = c.u32();
                c.skip(len);
                c.pad(len);
            } else {
                damaged(QStringLiteral("nom de propriété illisible à l'octet %1").arg(c.pos()));
            }
        }
        const bool multi = type & MV_FLAG;
        const quint16 baseType = type & ~quint16(MV_FLAG | 0x2000);
        const int size = fixedSize(baseType);
        if (size == -2)
            damaged(QStringLiteral("propriété d'un type inconnu (0x%1) à l'octet %2")
                        .arg(type, 4, 16, QLatin1Char('0'))
                        .arg(c.pos()));
        Prop p;
        p.type = baseType;
        bool first = true;
        if (size >= 0) {
            const quint32 values = multi ? c.u32() : 1;
            if (qint64(values) * std::max(size, 4) > c.left())
                damaged(QStringLiteral("valeurs de propriété tronquées à l'octet %1").arg(c.pos()));
            for (quint32 v = 0; v < values; ++v) {
                const QByteArrayView value = c.take(size);
                c.pad(size);
                if (first) {
                    p.value = value;
                    p.number = size == 2 ? quint32(quint8(value[0]) | quint8(value[1]) << 8) : le32(value);
                    first = false;
                }
            }
        } else {
            const quint32 values = c.u32();
            if (qint64(values) * 4 > c.left())
                damaged(QStringLiteral("valeurs de propriété tronquées à l'octet %1").arg(c.pos()));
            for (quint32 v = 0; v < values; ++v) {
                const quint32 len = c.u32();
                QByteArrayView value = c.take(len);
                c.pad(len);
                if (!first)
                    continue;
                first = false;
                if (baseType == PT_OBJECT) {
                    if (value.size() < 16)
                        damaged(QStringLiteral("objet joint sans identifiant à l'octet %1").arg(c.pos()));
                    p.iid = value.first(16);
                    value = value.sliced(16);
                }
                p.value = value;
            }
        }
        if (!out.count(id))
            out[id] = p;
    }
    return out;
}

QString string8(QByteArrayView v, quint32 codepage)
{
    QByteArray b = v.toByteArray();
    const qsizetype nul = b.indexOf('\0');
    if (nul >= 0)
        b.truncate(nul);
    return decodeCharset(b, codepage_charset(codepage), BadBytes::Replace);
}

// UTF-16LE, up to the first NUL (read byte by byte: the value may sit at any offset).
QString unicode(QByteArrayView v)
{
    QString s;
    s.reserve(v.size() / 2);
    for (qsizetype i = 0; i + 1 < v.size(); i += 2) {
        const char16_t u = char16_t(quint8(v[i]) | quint8(v[i + 1]) << 8);
        if (u == 0)
            break;
        s.append(QChar(u));
    }
    return s;
}

QString propText(const Props& props, quint16 id, quint32 codepage)
{
    const auto it = props.find(id);
    if (it == props.end())
        return {};
    if (it->second.type == PT_UNICODE)
        return unicode(it->second.value);
    if (it->second.type == PT_STRING8)
        return string8(it->second.value, codepage);
    return {};
}

struct Attachment {
    QByteArrayView title, transportName, data;
    bool hasData = false;
    QByteArrayView props;
    qsizetype propsAt = 0;
    bool hasProps = false;
};

// Reads one stream (the outer one or an attached message's) into out; depth counts the
// attached messages around it. Damage found deeper is named with the message it is in.
class StreamReader {
public:
    StreamReader(QByteArrayView whole, const TnefLimits& limits, TnefContent& out)
        : whole_(whole), limits_(limits), out_(out), checkBudget_(4 * qint64(whole.size()) + (1 << 20)),
          textLeft_(limits.maxTextBytes)
    {
    }

    // The body of the stream read; files go to out_.files.
    QString read(QByteArrayView stream, qsizetype base, int depth, QString* subject)
    {
        Cursor c(stream, base);
        if (c.left() < 6 || c.u32() != kSignature)
            damaged(QStringLiteral("signature TNEF absente"));
        c.u16();   // the legacy key
        quint32 codepage = 1252;
        QByteArrayView messageClass, attBodyText, attSubjectText;
        QByteArrayView msgProps;
        qsizetype msgPropsAt = 0;
        std::vector<Attachment> atts;
        QString pendingDamage;
        try {
            while (c.left() > 0) {
                const qsizetype at = c.pos();
                const quint8 level = c.u8();
                const quint32 id = c.u32();
                const quint32 len = c.u32();
                const qsizetype dataAt = c.pos();
                const QByteArrayView data = c.take(len);
                const quint16 checksum = c.u16();
                if (checkBudget_ >= data.size()) {
                    checkBudget_ -= data.size();
                    quint32 sum = 0;
                    for (char ch : data)
                        sum += quint8(ch);
                    if (quint16(sum) != checksum)
                        damaged(QStringLiteral("somme de contrôle fausse (attribut à l'octet %1)").arg(at));
                }
                if (level == LVL_MESSAGE) {
                    switch (id) {
                    case attMessageClass: messageClass = data; break;
                    case attBody: attBodyText = data; break;
                    case attSubject: attSubjectText = data; break;
                    case attOemCodepage:
                        if (data.size() >= 4 && le32(data) != 0)
                            codepage = le32(data);
                        break;
                    case attMsgProps:
                        msgProps = data;
                        msgPropsAt = dataAt;
                        break;
                    default: break;
                    }
                } else if (level == LVL_ATTACHMENT) {
                    // Each attachment begins with its rendering attribute.
                    if (id == attAttachRenddata || atts.empty()) {
                        if (int(atts.size()) >= limits_.maxFiles)
                            damaged(QStringLiteral("plus de %1 fichiers").arg(limits_.maxFiles));
                        atts.emplace_back();
                    }
                    Attachment& a = atts.back();
                    switch (id) {
                    case attAttachTitle: a.title = data; break;
                    case attAttachTransportFilename: a.transportName = data; break;
                    case attAttachData:
                        a.data = data;
                        a.hasData = true;
                        break;
                    case attAttachment:
                        a.props = data;
                        a.propsAt = dataAt;
                        a.hasProps = true;
                        break;
                    default: break;
                    }
                } else {
                    damaged(QStringLiteral("attribut de niveau inconnu (%1) à l'octet %2").arg(level).arg(at));
                }
            }
        } catch (const Damaged& d) {
            // What was read before the damage still counts.
            pendingDamage = d.why;
        }

        Props props;
        try {
            if (!msgProps.isEmpty())
                props = readProps(msgProps, msgPropsAt);
        } catch (const Damaged& d) {
            noteDamage(d.why);
        }
        if (const auto cp = props.find(PR_MESSAGE_CODEPAGE); cp != props.end() && cp->second.number)
            codepage = cp->second.number;
        if (depth == 0 && out_.messageClass.isEmpty()) {
            out_.messageClass = propText(props, PR_MESSAGE_CLASS, codepage);
            if (out_.messageClass.isEmpty())
                out_.messageClass = string8(messageClass, codepage);
        }
        if (subject) {
            *subject = propText(props, PR_SUBJECT, codepage);
            if (subject->isEmpty())
                *subject = string8(attSubjectText, codepage);
        }
        QString body = bodyOf(props, attBodyText, codepage);

        for (const Attachment& a : atts)
            readAttachment(a, codepage, depth);
        if (!pendingDamage.isEmpty())
            noteDamage(pendingDamage);
        return body;
    }

private:
    void noteDamage(const QString& why)
    {
        if (out_.damage.isEmpty())
            out_.damage = why;
    }

    void addFile(QString name, QByteArray data)
    {
        if (int(out_.files.size()) >= limits_.maxFiles) {
            noteDamage(QStringLiteral("plus de %1 fichiers").arg(limits_.maxFiles));
            return;
        }
        out_.files.push_back({std::move(name), std::move(data)});
    }

    QString bodyOf(const Props& props, QByteArrayView attBodyText, quint32 codepage)
    {
        QString plain = propText(props, PR_BODY, codepage);
        if (plain.trimmed().isEmpty())
            plain = string8(attBodyText, codepage);
        if (!plain.trimmed().isEmpty())
            return plain.trimmed();
        // The bodies of all the messages of the stream share one allowance of text.
        if (const auto rtf = props.find(PR_RTF_COMPRESSED); rtf != props.end() && rtf->second.type == PT_BINARY) {
            if (const auto raw = decompress_rtf(rtf->second.value.toByteArray(), textLeft_)) {
                textLeft_ -= raw->size();
                const QString text = rtf_body_text(*raw).trimmed();
                if (!text.isEmpty())
                    return text;
            } else if (rtf->second.value.size() >= 16 && le32(rtf->second.value.sliced(4, 4)) > textLeft_) {
                noteDamage(QStringLiteral("texte RTF trop long (plus de %1)").arg(megabytesText(limits_.maxTextBytes)));
            } else {
                noteDamage(QStringLiteral("texte RTF compressé illisible"));
            }
        }
        if (const auto html = props.find(PR_BODY_HTML); html != props.end()) {
            if (html->second.value.size() > textLeft_) {
                noteDamage(QStringLiteral("texte HTML trop long"));
                return {};
            }
            textLeft_ -= html->second.value.size();
            QString source;
            if (html->second.type == PT_BINARY) {
                quint32 cp = 65001;
                if (const auto ic = props.find(PR_INTERNET_CPID); ic != props.end() && ic->second.number)
                    cp = ic->second.number;
                source = decodeCharset(html->second.value.toByteArray(), codepage_charset(cp), BadBytes::Replace);
            } else {
                source = propText(props, PR_BODY_HTML, codepage);
            }
            return html_body_text(source);
        }
        return {};
    }

    void readAttachment(const Attachment& a, quint32 codepage, int depth)
    {
        Props props;
        try {
            if (a.hasProps)
                props = readProps(a.props, a.propsAt);
        } catch (const Damaged& d) {
            noteDamage(d.why);
        }
        QString name = propText(props, PR_ATTACH_LONG_FILENAME, codepage);
        if (name.trimmed().isEmpty())
            name = propText(props, PR_ATTACH_FILENAME, codepage);
        if (name.trimmed().isEmpty())
            name = string8(a.transportName, codepage);
        if (name.trimmed().isEmpty())
            name = propText(props, PR_DISPLAY_NAME, codepage);
        if (name.trimmed().isEmpty())
            name = string8(a.title, codepage);

        const auto obj = props.find(PR_ATTACH_DATA);
        const auto method = props.find(PR_ATTACH_METHOD);
        const bool embedded = obj != props.end() && obj->second.type == PT_OBJECT &&
                              (obj->second.iid == kIidMessage ||
                               (method != props.end() && method->second.number == ATTACH_EMBEDDED_MSG));
        if (embedded) {
            readEmbedded(obj->second.value, name, depth);
            return;
        }
        if (a.hasData)
            addFile(name, a.data.toByteArray());
        else if (obj != props.end() && (obj->second.type == PT_BINARY || obj->second.type == PT_OBJECT))
            addFile(name, obj->second.value.toByteArray());
        // An attachment without content (a link to a file on the sender's disk) carries no file.
    }

    // An attached message: its text as "<name>.txt", then its own files.
    void readEmbedded(QByteArrayView stream, const QString& name, int depth)
    {
        if (depth + 1 > limits_.maxDepth) {
            noteDamage(QStringLiteral("messages joints imbriqués sur plus de %1 niveaux").arg(limits_.maxDepth));
            return;
        }
        const size_t textAt = out_.files.size();
        const QString before = out_.damage;
        out_.damage.clear();
        QString subject, body;
        try {
            // The attached message is read in place: only its files are copied.
            const qsizetype base = stream.isEmpty() ? 0 : qsizetype(stream.data() - whole_.data());
            body = read(stream, base, depth + 1, &subject);
        } catch (const Damaged& d) {
            noteDamage(d.why);
        }
        QString inner = out_.damage;
        out_.damage = before;
        QString title = name.trimmed().isEmpty() ? subject.trimmed() : name.trimmed();
        if (title.isEmpty())
            title = QStringLiteral("message_joint");
        if (!inner.isEmpty())
            noteDamage(QStringLiteral("message joint « %1 » : %2").arg(title, inner));
        if (!body.isEmpty()) {
            QString text = body;
            if (!subject.trimmed().isEmpty())
                text = QStringLiteral("Objet : ") + subject.trimmed() + QStringLiteral("\n\n") + body;
            if (int(out_.files.size()) < limits_.maxFiles)
                out_.files.insert(out_.files.begin() + qsizetype(textAt), TnefFile{title + QStringLiteral(".txt"), text.toUtf8()});
            else
                noteDamage(QStringLiteral("plus de %1 fichiers").arg(limits_.maxFiles));
        }
    }

    QByteArrayView whole_;
    const TnefLimits& limits_;
    TnefContent& out_;
    // An attached message is summed once per level around it: past this many bytes the
    // sums of deeper levels are not checked, so that the work stays linear in the size.
    qint64 checkBudget_;
    qint64 textLeft_;   // bytes of RTF or HTML body still allowed
};

}  // namespace

QString html_body_text(const QString& html)
{
    QStringList lines = _html_to_text(html).split(QLatin1Char('\n'));
    for (QString& l : lines)
        l = l.trimmed();
    return lines.join(QLatin1Char('\n')).trimmed();
}

QString rtf_body_text(const QByteArray& rtf)
{
    const core::RtfText read = core::read_rtf(rtf, core::RtfHtml::Source);
    return read.html ? html_body_text(read.text) : read.text;
}

QString codepage_charset(quint32 codepage)
{
    switch (codepage) {
    case 65001: return QStringLiteral("utf-8");
    case 20127: return QStringLiteral("us-ascii");
    case 1200: return QStringLiteral("utf-16le");
    case 1201: return QStringLiteral("utf-16be");
    case 20866: return QStringLiteral("koi8-r");
    case 21866: return QStringLiteral("koi8-u");
    case 50220:
    case 50221:
    case 50222: return QStringLiteral("iso-2022-jp");
    case 51932: return QStringLiteral("euc-jp");
    case 51949: return QStringLiteral("euc-kr");
    default: break;
    }
    if (codepage >= 28591 && codepage <= 28605)
        return QStringLiteral("iso-8859-%1").arg(codepage - 28590);
    if (codepage == 874 || (codepage >= 1250 && codepage <= 1258))
        return QStringLiteral("windows-%1").arg(codepage);
    return QStringLiteral("cp%1").arg(codepage);
}

bool has_tnef_signature(const QByteArray& bytes) { return le32(QByteArrayView(bytes).first(std::min<qsizetype>(4, bytes.size()))) == kSignature; }

TnefContent read_tnef(const QByteArray& bytes, const TnefLimits& limits)
{
    TnefContent out;
    if (bytes.size() > limits.maxBytes) {
        out.damage = QStringLiteral("fichier trop volumineux pour être lu ici (%1, au plus %2)")
                         .arg(megabytesText(bytes.size()), megabytesText(limits.maxBytes));
        return out;
    }
    StreamReader reader(QByteArrayView(bytes), limits, out);
    try {
        out.body = reader.read(QByteArrayView(bytes), 0, 0, nullptr);
    } catch (const Damaged& d) {
        if (out.damage.isEmpty())
            out.damage = d.why;
    }
    return out;
}

std::optional<QByteArray> decompress_rtf(const QByteArray& in, qint64 maxBytes)
{
    if (in.size() < 16)
        return std::nullopt;
    const QByteArrayView v(in);
    const quint32 compSize = le32(v.sliced(0, 4));
    const quint32 rawSize = le32(v.sliced(4, 4));
    const quint32 type = le32(v.sliced(8, 4));
    if (rawSize > maxBytes)
        return std::nullopt;
    if (type == 0x414C454D)   // "MELA": stored uncompressed
        return in.mid(16, std::min<qint64>(rawSize, in.size() - 16));
    if (type != 0x75465A4C)   // "LZFu"
        return std::nullopt;
    static const char kDictionary[] =
        "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
        "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
        "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
    static_assert(sizeof(kDictionary) - 1 == 207);
    char dict[4096] = {};
    memcpy(dict, kDictionary, 207);
    unsigned write = 207;
    // The compressed size counts from the end of its own field.
    const qint64 end = std::min<qint64>(in.size(), qint64(compSize) + 4);
    QByteArray out;
    out.reserve(qsizetype(std::min<qint64>(rawSize, 1 << 20)));
    qint64 pos = 16;
    auto put = [&](char ch) {
        out.append(ch);
        dict[write] = ch;
        write = (write + 1) & 0xFFF;
    };
    while (pos < end) {
        const quint8 control = quint8(in[qsizetype(pos++)]);
        for (int bit = 0; bit < 8 && pos < end; ++bit) {
            if (control & (1 << bit)) {
                if (pos + 1 >= end)
                    return std::nullopt;
                const unsigned ref = unsigned(quint8(in[qsizetype(pos)])) << 8 | quint8(in[qsizetype(pos + 1)]);
                pos += 2;
                const unsigned offset = ref >> 4;
                const unsigned length = (ref & 0xF) + 2;
                if (offset == write)   // the end mark
                    return out.size() > qsizetype(rawSize) ? out.left(qsizetype(rawSize)) : out;
                for (unsigned k = 0; k < length; ++k)
                    put(dict[(offset + k) & 0xFFF]);
            } else {
                put(in[qsizetype(pos++)]);
            }
            if (out.size() > maxBytes)
                return std::nullopt;
        }
    }
    // No end mark: the stream was cut short.
    return std::nullopt;
}

}  // namespace brv::mail::mime
