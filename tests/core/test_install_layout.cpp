#include <QDir>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

class InstallLayoutTest : public test::PrivateHomeTest {};

// Where the resources of an installed program are found, from the folder of its executable.
TEST_F(InstallLayoutTest, ResourcesFolderFromTheExecutableFolder)
{
    struct Case {
        const char* name;
        QStringList folders;  // created under tmp()
        QString exeDir;       // under tmp()
        QString expected;     // under tmp(), or empty
    };
    const std::vector<Case> cases{
        {"macOS bundle", {"Brievon.app/Contents/MacOS", "Brievon.app/Contents/Resources"},
         "Brievon.app/Contents/MacOS", "Brievon.app/Contents/Resources"},
        {"bundle without Resources", {"Brievon.app/Contents/MacOS"}, "Brievon.app/Contents/MacOS", ""},
        {"Debian package", {"usr/bin", "usr/share/brievon/assets"}, "usr/bin", "usr/share/brievon"},
        {"cmake --install prefix", {"opt/brv/bin", "opt/brv/share/brievon"}, "opt/brv/bin", "opt/brv/share/brievon"},
        {"bin without share/brievon", {"usr/bin", "usr/share/other"}, "usr/bin", ""},
        {"not a bin folder", {"opt/brv/libexec", "opt/brv/share/brievon"}, "opt/brv/libexec", ""},
        {"build tree", {"src/build/tests"}, "src/build", ""},
    };
    for (const Case& c : cases) {
        const QString root = tmp() + "/" + c.name;
        for (const QString& f : c.folders)
            ASSERT_TRUE(QDir().mkpath(root + "/" + f));
        const QString expected = c.expected.isEmpty() ? QString() : root + "/" + c.expected;
        EXPECT_EQ(core::packaged_resources_dir_for(root + "/" + c.exeDir), expected) << c.name;
    }
    EXPECT_TRUE(core::packaged_resources_dir_for(QString()).isEmpty());
    // The test program itself runs from the build tree.
    EXPECT_TRUE(core::packaged_resources_dir().isEmpty());
}

}  // namespace
