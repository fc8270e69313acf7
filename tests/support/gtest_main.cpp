// GoogleTest entry for every test program: a widget application on the offscreen
// platform, and the libraries initialised as at start-up.
#include <QApplication>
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
    return RUN_ALL_TESTS();
}
