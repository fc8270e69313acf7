// The layer rule: a library includes only itself and the libraries below it.
//   core (src/core) < engines, mail < filing < maillist, toolbox < app (src/app)
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

// The library of a path rooted at src/ ("mail/imap/imap_client.h" → "mail"), or empty
// for a path outside the layer folders.
QString layerOf(const QString& path)
{
    if (path.startsWith(QLatin1String("core/")))
        return QStringLiteral("core");
    const QString first = path.section(QLatin1Char('/'), 0, 0);
    if (first == QLatin1String("app"))
        return path.contains(QLatin1Char('/')) ? QStringLiteral("app") : QString();
    static const std::set<QString> folders{"engines", "mail", "filing", "maillist", "toolbox"};
    return folders.count(first) && path.contains(QLatin1Char('/')) ? first : QString();
}

// What each library may include (itself included), as the targets link.
const std::map<QString, std::set<QString>>& allowed()
{
    static const std::map<QString, std::set<QString>> a{
        {"core", {"core"}},
        {"engines", {"core", "engines"}},
        {"mail", {"core", "mail"}},
        {"filing", {"core", "engines", "mail", "filing"}},
        {"maillist", {"core", "engines", "mail", "filing", "maillist"}},
        {"toolbox", {"core", "engines", "mail", "filing", "toolbox"}},
        {"app", {"core", "engines", "mail", "filing", "maillist", "toolbox", "app"}},
    };
    return a;
}

// "file: line" for every quoted include of text (a file of library `from`) that reaches a
// library it may not include.
QStringList violations(const QString& file, const QString& from, const QString& text)
{
    static const QRegularExpression include(QStringLiteral(R"RX(^\s*#\s*include\s*"([^"]+)")RX"),
                                            QRegularExpression::MultilineOption);
    QStringList out;
    auto it = include.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString to = layerOf(m.captured(1));
        if (!to.isEmpty() && !allowed().at(from).count(to))
            out << file + QStringLiteral(": ") + m.captured(0).trimmed();
    }
    return out;
}

}  // namespace

TEST(LayerRule, CheckerSeesUpwardAndSidewaysIncludes)
{
    struct Case {
        const char* from;
        const char* text;
        int found;
    };
    const Case cases[] = {
        {"core", "#include \"core/errors.h\"\n#include <QString>\n", 0},
        {"core", "#include \"app/main_window.h\"\n", 1},
        {"engines", "  #  include \"mail/mail_record.h\"\n#include \"engines/log.h\"\n", 1},
        {"mail", "#include \"filing/step3.h\"\n#include \"maillist/list_ui.h\"\n", 2},
        {"filing", "#include \"toolbox/split.h\"\n#include \"engines/poppler.h\"\n#include \"html_entities.inc\"\n", 1},
        {"maillist", "#include \"toolbox/compress.h\"\n", 1},
        {"toolbox", "#include \"maillist/mail_list.h\"\n#include \"app/wiring.h\"\n", 2},
        {"app", "#include \"toolbox/split.h\"\n#include \"maillist/mail_list.h\"\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(violations(QStringLiteral("x.cpp"), QString::fromLatin1(c.from), QString::fromUtf8(c.text)).size(), c.found)
            << c.from << ": " << c.text;
}

TEST(LayerRule, NoLibraryIncludesAHigherOne)
{
    const QString src = QStringLiteral(BRIEVON_SOURCE_DIR "/src/");
    QStringList found;
    int files = 0;
    QDirIterator it(src, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.inc")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(src.size());
        const QString from = layerOf(rel);
        ASSERT_FALSE(from.isEmpty()) << "a source outside the layer folders: " << rel.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        found << violations(rel, from, QString::fromUtf8(f.readAll()));
        ++files;
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// A catch-all that neither logs nor passes the failure on hides it: none is left in src/.
TEST(SourceRules, NoEmptyCatchAll)
{
    const QString src = QStringLiteral(BRIEVON_SOURCE_DIR "/src/");
    static const QRegularExpression empty(QStringLiteral(R"RX(catch\s*\(\s*\.\.\.\s*\)\s*\{(?:\s*//[^\n]*)*\s*\})RX"));
    QStringList found;
    QDirIterator it(src, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = empty.globalMatch(text); m.hasNext();) {
            const auto hit = m.next();
            found << f.fileName().mid(src.size()) + QStringLiteral(":%1").arg(text.left(hit.capturedStart()).count(QLatin1Char('\n')) + 1);
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
