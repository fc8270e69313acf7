// Window geometry: opening size and position on screens of several sizes, saving.
#include <QJsonObject>
#include <QWidget>
#include <gtest/gtest.h>

#include "core/json_text.h"
#include "core/paths.h"
#include "app/geometry.h"
#include "support/fixtures.h"

using namespace brv;
using brv::test::PrivateHomeTest;

namespace {

class GeometryTest : public PrivateHomeTest {
protected:
    void saveState(const QByteArray& json) { writeFile(core::window_state_path(), json); }
};

TEST(GeometryValidity, Table)
{
    const std::pair<const char*, bool> cases[] = {
        {"1400x900", true},       {"1400x900+120+40", true}, {" 1200x800-10+20 ", true}, {"1200x800+5", true},
        {"1200x800+-8+-8", false}, {"1200x800+1+2+3", false}, {"x800", false},           {"", false},
        {"1200X800", false},       {"12a0x800", false},
    };
    for (const auto& [g, ok] : cases)
        EXPECT_EQ(app::_is_valid_window_geometry(QString::fromLatin1(g)), ok) << g;
    EXPECT_FALSE(app::_is_valid_window_geometry(std::nullopt));
}

TEST_F(GeometryTest, OpeningTable)
{
    struct Case {
        const char* saved;   // nullptr: no file
        std::optional<QSize> screen;
        const char* geometry;
        int minW, minH;
    };
    const Case cases[] = {
        {nullptr, QSize(1920, 1080), "1400x900", 1000, 700},
        {nullptr, std::nullopt, "1400x900", 1000, 700},   // unreadable screen: 1920 × 1080
        {nullptr, QSize(1280, 800), "1280x720", 1000, 700},
        {nullptr, QSize(900, 600), "900x520", 900, 520},
        {nullptr, QSize(200, 200), "320x240", 320, 240},
        {"1600x1000+100+50", QSize(1440, 900), "1440x820", 1000, 700},
        {"1200x800+100+50", QSize(1920, 1080), "1200x800+100+50", 1000, 700},
        {"1200x800-10+20", QSize(1920, 1080), "1200x800", 1000, 700},
        {"1200x800+-8+-8", QSize(1920, 1080), "1400x900", 1000, 700},
        {"1200x800+30", QSize(1920, 1080), "1200x800", 1000, 700},
        {"1200x800", QSize(1920, 1080), "1200x800", 1000, 700},
        {"1200x800+720+200", QSize(1920, 1080), "1200x800+720+200", 1000, 700},   // touches both edges
        {"1200x800+721+200", QSize(1920, 1080), "1200x800", 1000, 700},
        {"1200x800+700+201", QSize(1920, 1080), "1200x800", 1000, 700},
    };
    for (const auto& c : cases) {
        QFile::remove(core::window_state_path());
        if (c.saved)
            saveState(core::toJsonText(QJsonObject{{"main_window_geometry", QString::fromLatin1(c.saved)}}));
        const app::OpenGeometry g = app::_main_window_open_geometry_and_minsize(c.screen);
        EXPECT_EQ(g.geometry, QString::fromLatin1(c.geometry)) << (c.saved ? c.saved : "-");
        EXPECT_EQ(g.min_width, c.minW) << (c.saved ? c.saved : "-");
        EXPECT_EQ(g.min_height, c.minH) << (c.saved ? c.saved : "-");
    }
}

TEST_F(GeometryTest, UnreadableFileIsNeverOverwritten)
{
    saveState("{pas du json");
    EXPECT_FALSE(app::_load_main_window_geometry().has_value());
    app::save_geometry_string(QStringLiteral("1300x800+10+10"));
    EXPECT_EQ(readFile(core::window_state_path()), "{pas du json");
    EXPECT_EQ(app::_main_window_open_geometry_and_minsize(QSize(1920, 1080)).geometry, "1400x900");
}

TEST_F(GeometryTest, SaveKeepsOtherKeysAndWritesNonAsciiAsIs)
{
    saveState(R"({"autre": "été", "main_window_geometry": "1x1"})");
    QWidget w;
    w.resize(1234, 777);
    w.move(15, 25);
    app::_on_main_window_close(&w);
    const auto v = core::parseJsonText(readFile(core::window_state_path()));
    ASSERT_TRUE(v && v->isObject());
    EXPECT_EQ(v->toObject().value("autre").toString(), "été");
    EXPECT_EQ(v->toObject().value("main_window_geometry").toString(), "1234x777+15+25");
    EXPECT_TRUE(readFile(core::window_state_path()).contains("été"));
    EXPECT_EQ(core::window_state_path(), configDir() + "/window_state.json");

    // A file holding something else than an object starts from an empty object.
    saveState("[1, 2]");
    app::save_geometry_string(QStringLiteral("1000x700"));
    EXPECT_EQ(app::_load_main_window_geometry(), QStringLiteral("1000x700"));
}

TEST(GeometryString, SignedOffsets)
{
    QWidget w;
    w.resize(1200, 800);
    w.move(-8, 30);
    EXPECT_EQ(app::window_geometry_string(&w), "1200x800-8+30");
}

}  // namespace
