#pragma once
#include <QByteArray>
#include <QString>

namespace brv::test {

// A small writer of Outlook's winmail.dat (TNEF) streams, after the format's published
// description: the signature and key, then attributes (level, id, length, data, 16-bit
// sum of the data bytes), message attributes first, each attachment opened by its
// rendering attribute.
//
//   const QByteArray tnef = TnefWriter()
//       .messageClass("IPM.Microsoft Mail.Note")
//       .body("Bonjour")
//       .attachment("CONTRA~1.PDF", pdf, TnefProps().unicode(TnefProps::PR_ATTACH_LONG_FILENAME, "contrat.pdf"))
//       .bytes();
class TnefProps {
public:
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
    };
    TnefProps& string8(quint16 id, const QByteArray& text);   // NUL added
    TnefProps& unicode(quint16 id, const QString& text);      // UTF-16LE, NUL added
    TnefProps& binary(quint16 id, const QByteArray& data);
    TnefProps& longValue(quint16 id, quint32 value);
    TnefProps& boolean(quint16 id, bool value);                // 2 bytes, padded to 4
    // An object: its interface id (16 bytes) then its data (an attached message: a TNEF stream).
    TnefProps& object(quint16 id, const QByteArray& iid, const QByteArray& data);
    // A named property (name space GUID and number) holding a long value.
    TnefProps& namedLong(quint16 id, quint32 number, quint32 value);
    QByteArray bytes() const;   // the count, then the properties
    int count() const { return count_; }

    static QByteArray iidMessage();   // IID_IMessage as stored

private:
    TnefProps& value(quint16 type, quint16 id, const QByteArray& encoded);
    int count_ = 0;
    QByteArray body_;
};

class TnefWriter {
public:
    TnefWriter();   // signature, key, version and code page 1252
    TnefWriter& messageClass(const QByteArray& cls);
    TnefWriter& subject(const QByteArray& subject);
    TnefWriter& body(const QByteArray& text);            // attBody, in the code page
    TnefWriter& messageProps(const TnefProps& props);    // attMsgProps
    // One attachment: rendering data, title, content and (optionally) its properties.
    TnefWriter& attachment(const QByteArray& title, const QByteArray& data, const TnefProps& props = {});
    // An attachment without content attribute, its properties only (an attached message).
    TnefWriter& attachmentProps(const QByteArray& title, const TnefProps& props);
    TnefWriter& attribute(quint8 level, quint32 id, const QByteArray& data, bool goodChecksum = true);
    QByteArray bytes() const { return out_; }

    // The compressed form of an RTF body: literals only with the end mark and the CRC, or
    // (compress false) the stored-uncompressed form.
    static QByteArray compressedRtf(const QByteArray& rtf, bool compress = true);

private:
    QByteArray out_;
};

}  // namespace brv::test
