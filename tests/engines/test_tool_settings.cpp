#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "engines/tesseract_ocr.h"
#include "engines/tool_settings.h"
#include "support/fixtures.h"

using namespace brv;

namespace {

class ToolSettingsTest : public test::PrivateHomeTest {
protected:
    void SetUp() override
    {
        test::PrivateHomeTest::SetUp();
        env_.set("PATH", QStringLiteral("/usr/bin:/bin"));
        env_.unset("TESSDATA_PREFIX");
    }
    void TearDown() override
    {
        engines::apply_startup_tool_settings(false, QString());
        test::PrivateHomeTest::TearDown();
    }
};

TEST_F(ToolSettingsTest, DevelopmentRun)
{
    engines::apply_startup_tool_settings(false, QString());
    EXPECT_EQ(core::env("PATH"), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
    EXPECT_TRUE(core::env("TESSDATA_PREFIX").isEmpty());
    EXPECT_EQ(engines::tesseract_command(), "tesseract");
    // The packaged language data is found without TESSDATA_PREFIX.
    EXPECT_TRUE(QFile::exists(engines::tesseract_data_dir() + "/fra.traineddata"));
}

TEST_F(ToolSettingsTest, PackagedRun)
{
    const QString res = tmp() + QStringLiteral("/App.app/Contents/Resources");
    QDir().mkpath(res + "/tessdata");
    QDir().mkpath(res + "/Frameworks/bin");
    engines::apply_startup_tool_settings(true, res);
    EXPECT_EQ(core::env("PATH"), res + "/Frameworks/bin:/usr/bin:/bin");
    EXPECT_EQ(core::env("TESSDATA_PREFIX"), res + "/tessdata");
    EXPECT_EQ(engines::tesseract_data_dir(), res + "/tessdata");
    EXPECT_EQ(engines::tesseract_command(), "tesseract");  // no bundled program

    writeFile(res + "/Frameworks/bin/tesseract", "#!/bin/sh\n");
    env_.set("PATH", QStringLiteral("/usr/bin"));
    engines::apply_startup_tool_settings(true, res);
    EXPECT_EQ(engines::tesseract_command(), res + "/Frameworks/bin/tesseract");
}

TEST_F(ToolSettingsTest, InstalledLinuxPackageUsesTheSystemTools)
{
    // /usr/share/brievon holds the assets only: the tools and the language data are the system's.
    const QString res = tmp() + QStringLiteral("/usr/share/brievon");
    QDir().mkpath(res + "/assets");
    engines::apply_startup_tool_settings(true, res);
    EXPECT_EQ(core::env("PATH"), "/usr/bin:/bin");
    EXPECT_TRUE(core::env("TESSDATA_PREFIX").isEmpty());
    EXPECT_EQ(engines::tesseract_command(), "tesseract");
    EXPECT_TRUE(QFile::exists(engines::tesseract_data_dir() + "/fra.traineddata"));
}

}  // namespace
