// GoogleTest entry for every test program: a widget application on the offscreen
// platform, and the libraries initialised as at start-up.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "engines/tool_settings.h"
#include "mail/mail_library.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OMP_THREAD_LIMIT", "1");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    brv::engines::init_image_library(argv[0]);
    brv::mail::init_mail_library();
    const int rc = RUN_ALL_TESTS();
    if (rc != 0) {
        // A failure must reach ctest even when teardown ends the process early (a
        // background OCR run still going at exit ends the process with 0).
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
