#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace brv::engines {

// A line of a block of text in a document: its text and whether it is set in bold.
struct DocLine {
    QString text;
    bool bold = false;
};

// A bordereau: a numbered list of documents on A4 pages: two blocks at the top (left and right), a
// centred title and subtitle, a table of three columns (number, title, date) whose rows
// wrap and run over pages under a repeated heading, a closing block at the right (place,
// date, signature), and "page p / P" at the foot of every page.
struct BordereauDocument {
    std::vector<DocLine> leftBlock, rightBlock;
    QString title, subtitle;
    QString numberHeading, titleHeading, dateHeading;
    struct Row {
        QString number, title, date;
    };
    std::vector<Row> rows;
    std::vector<DocLine> closing;
    QString documentTitle;   // the PDF's title
    QString author;          // the PDF's author (optional)
};

// The PDF of the bordereau. Throws core::UserError when it cannot be written.
QByteArray bordereau_pdf(const BordereauDocument& doc);

}  // namespace brv::engines
