// Writes that cannot reach the disk (full disk, file size limit) fail and leave the file
// that was there untouched. A file size limit stands in for a full disk: small writes that
// sit in a buffer until the file is committed fail at that last moment, as on a full disk.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <csignal>
#include <sys/resource.h>

#include "core/config.h"
#include "core/errors.h"
#include "core/files.h"
#include "filing/clients_map.h"
#include "mail/setup/setup_config.h"
#include "support/fixtures.h"
#include "support/pdf_fixtures.h"
#include "toolbox/compile.h"

using namespace brv;

namespace {

// Files written while it lives cannot grow past `bytes`.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace

class WriteFailureTest : public test::PrivateHomeTest {};

TEST_F(WriteFailureTest, AtomicWriteThatCannotReachTheDiskKeepsTheOldFile)
{
    const QString path = writeFile(tmp() + QStringLiteral("/réglages.json"), "{\"ancien\": true}\n");
    {
        FileSizeLimit limit(8);
        EXPECT_FALSE(core::writeFileAtomically(path, QByteArray(200, 'x')));
    }
    EXPECT_EQ(readFile(path), QByteArray("{\"ancien\": true}\n"));
    EXPECT_EQ(QDir(tmp()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_TRUE(core::writeFileAtomically(path, "{}"));
    EXPECT_EQ(readFile(path), QByteArray("{}"));
}

TEST_F(WriteFailureTest, ConfigurationSaveOnAFullDiskKeepsTheSettings)
{
    core::_save_user_config(QJsonObject{{"mail_provider", "imap"}, {"imap_host", "mail.example.test"}});
    const QByteArray before = readFile(configPath());
    {
        FileSizeLimit limit(8);
        core::update_user_config(QStringLiteral("dossier_racine_pj"), QStringLiteral("/x"));
    }
    EXPECT_EQ(readFile(configPath()), before);
}

TEST_F(WriteFailureTest, CompilationOnAFullDiskFailsInFrenchAndLeavesNoFile)
{
    const QString a = writeFile(tmp() + QStringLiteral("/a.pdf"), test::makeTextPdf(QStringLiteral("A"), 1));
    const QString out = tmp() + QStringLiteral("/compilé.pdf");
    QString error;
    {
        FileSizeLimit limit(64);
        try {
            toolbox::compile_pdfs({a}, out);
        } catch (const std::exception& e) {
            error = core::errorText(e);
        }
    }
    EXPECT_EQ(error, QStringLiteral("Impossible d'écrire le fichier : ") + out);
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(WriteFailureTest, AFileThatIsNotJsonIsKeptAsideBeforeAWriterReplacesIt)
{
    const QByteArray latin1 = "{\"dossier_racine_pj\": \"/srv/Caf\xe9\", \"imap_host\": \"mail.example.test\"}";
    writeFile(configPath(), latin1);
    core::update_user_config(QStringLiteral("mail_read_ids"), QJsonArray{QStringLiteral("a")});
    EXPECT_EQ(core::_load_user_config().value("mail_read_ids").toArray().size(), 1);
    EXPECT_EQ(readFile(configDir() + "/user_config_illisible.json"), latin1);

    // A second damaged file gets a copy of its own; a valid or empty one gets none.
    writeFile(configPath(), "{pas du json");
    core::set_mail_provider(QStringLiteral("imap"));
    EXPECT_EQ(readFile(configDir() + "/user_config_illisible_2.json"), QByteArray("{pas du json"));
    core::set_mail_provider(QStringLiteral("gmail"));
    writeFile(configPath(), "");
    core::sauver_config();
    EXPECT_EQ(QDir(configDir()).entryList({QStringLiteral("user_config_illisible*")}, QDir::Files).size(), 2);

    // The provider dialogs' writer too.
    writeFile(configPath(), "[1,");
    mail::setup::write_config_or_throw(QJsonObject{{"mail_provider", "imap"}}, false);
    EXPECT_EQ(readFile(configDir() + "/user_config_illisible_3.json"), QByteArray("[1,"));
    EXPECT_EQ(core::_load_user_config().value("mail_provider").toString(), "imap");
}

TEST_F(WriteFailureTest, SenderMemoryThatIsNotJsonIsKeptAsideBeforeItIsReplaced)
{
    const QByteArray damaged = "{\"jean@dupont.fr\": {\"client\": \"DUPONT\", \"dossier\": \"Bail \xe9t\xe9\"}}";
    writeFile(filing::_clients_map_path(), damaged);
    EXPECT_TRUE(filing::load_clients_map().empty());
    filing::remember_sender(QStringLiteral("marie@martin.fr"), QStringLiteral("MARTIN"), QString());
    EXPECT_EQ(filing::load_clients_map().size(), 1u);
    EXPECT_EQ(readFile(configDir() + "/clients_map_illisible.json"), damaged);
    filing::remember_sender(QStringLiteral("paul@durand.fr"), QStringLiteral("DURAND"), QString());
    EXPECT_EQ(filing::load_clients_map().size(), 2u);
    EXPECT_EQ(QDir(configDir()).entryList({QStringLiteral("clients_map_illisible*")}, QDir::Files).size(), 1);
}
