// What the curtain's covers show: the look worked out from the model (a table), the picture drawn
// from it, and the whole curtain raised on an Xvfb of its own with its covers drawn.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "Orbenvaile/Curtain.hpp"
#include "Orbenvaile/control_view/CurtainView.hpp"

namespace Orbenvaile::views {

void PrintTo(const CurtainLook& l, std::ostream* out) {
    *out << "{" << l.time << " | " << l.date << " | " << l.boxText << (l.placeholder ? " (placeholder)" : "")
         << (l.caret ? " caret" : "") << (l.spinner ? " spinner" : "") << (l.alert ? " alert" : "") << " | note "
         << static_cast<int>(l.noteKind) << " " << l.note << " | " << l.notice << "}";
}

namespace {

using Note = CurtainLook::Note;

// Pictures need fonts, so an application on the offscreen platform; times are read in UTC.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "curtain-view-tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};
const auto* const gui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

const QLocale british(QLocale::English, QLocale::UnitedKingdom);
const QLocale american(QLocale::English, QLocale::UnitedStates);
// Wednesday 15 November 2023, 14:05:20 UTC.
constexpr std::int64_t afternoon = 1'700'057'120'000;

std::string dots(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\u25CF";
    return out;
}

TEST(CurtainLookTest, FromTheModel) {
    struct Row {
        const char* what;
        std::size_t typed;
        std::string shown;
        bool checking;
        std::string note;
        bool capsLock;
        CurtainLook want;
    };
    auto base = [](std::string box, bool placeholder = false) {
        CurtainLook l;
        l.time = "14:05";
        l.date = "Wednesday, 15 November";
        l.boxText = std::move(box);
        l.placeholder = placeholder;
        return l;
    };
    auto with = [](CurtainLook l, auto change) {
        change(l);
        return l;
    };
    const Row rows[] = {
        {"nothing typed", 0, "", false, "", false, base(CurtainView::placeholder, true)},
        {"five typed", 5, "", false, "", false, base(dots(5))},
        {"five typed, Alt held", 5, "héllo", false, "", false, base("héllo")},
        {"checking", 0, "", true, "", false,
         with(base(CurtainView::placeholder, true), [](auto& l) { l.caret = false, l.spinner = true; })},
        {"wrong password", 0, "", false, Curtain::wrongPassword, false,
         with(base(CurtainView::placeholder, true),
              [](auto& l) { l.alert = true, l.noteKind = Note::error, l.note = Curtain::wrongPassword; })},
        {"caps lock", 2, "", false, "", true,
         with(base(dots(2)), [](auto& l) { l.noteKind = Note::capsLock, l.note = CurtainView::capsLockOn; })},
        {"a note hides caps lock", 2, "", false, Curtain::cannotCheck, true,
         with(base(dots(2)), [](auto& l) { l.alert = true, l.noteKind = Note::error, l.note = Curtain::cannotCheck; })},
    };
    for (const auto& row : rows) {
        CurtainModel m;
        m.setTyped(row.typed);
        m.setShown(row.shown);
        m.setChecking(row.checking);
        m.setNote(row.note);
        m.setCapsLock(row.capsLock);
        EXPECT_EQ(CurtainView::look(m, afternoon, british), row.want) << row.what;
    }
}

TEST(CurtainLookTest, ClockNoticeAndLocale) {
    CurtainModel m;
    m.setPromptSince(CurtainModel::WallDate(std::chrono::milliseconds(afternoon)));
    const auto uk = CurtainView::look(m, afternoon + 60'000, british);
    EXPECT_EQ(uk.time, "14:06");
    EXPECT_EQ(uk.notice,
              "Linux has been asking something under this cover since 14:05. Take the cover off to answer it.");
    const auto us = CurtainView::look(m, afternoon, american);
    EXPECT_NE(us.time.find("2:05"), std::string::npos);
    EXPECT_NE(us.time.find("PM"), std::string::npos);
    EXPECT_EQ(us.date, "Wednesday, November 15");
    EXPECT_EQ(CurtainView::look(m, afternoon, QLocale(QLocale::German, QLocale::Germany)).date, "Mittwoch, 15. November");
    m.setPromptSince(std::nullopt);
    EXPECT_EQ(CurtainView::look(m, afternoon, british).notice, "");
}

// The clock and the prompt notice say hour and minute under every locale: a cover is drawn anew
// once a minute, so seconds on it would stand still. The C locale's short time form has seconds.
TEST(CurtainLookTest, HourAndMinuteWithoutSecondsInEveryLocale) {
    CurtainModel m;
    constexpr std::int64_t at = afternoon + 17'000;  // 14:05:37
    m.setPromptSince(CurtainModel::WallDate(std::chrono::milliseconds(at)));
    const struct {
        const char* name;  // as LANG names it
        const char* time;
    } named[] = {{"C.UTF-8", "14:05"}, {"C", "14:05"}, {"POSIX", "14:05"}, {"en_US.UTF-8", "2:05 PM"},
                 {"en_GB.UTF-8", "14:05"}, {"de_DE.UTF-8", "14:05"}, {"fi_FI.UTF-8", "14.05"}};
    for (const auto& row : named) {
        const auto look = CurtainView::look(m, at, QLocale(QString::fromLatin1(row.name)));
        EXPECT_EQ(look.time, row.time) << row.name;
        EXPECT_NE(look.notice.find(std::string(" since ") + row.time + ". "), std::string::npos)
            << row.name << ": " << look.notice;
    }
    // Every locale Qt knows: the seconds change nothing; the minute and the hour do.
    auto time = [&](const QLocale& l, std::int64_t wallMs) { return CurtainView::look(m, wallMs, l).time; };
    for (const QLocale& l : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        const std::string name = l.name().toStdString();
        EXPECT_EQ(time(l, at), time(l, afternoon - 20'000)) << name << " shows seconds";
        EXPECT_NE(time(l, at), time(l, at + 60'000)) << name << " shows no minute";
        EXPECT_NE(time(l, at), time(l, at + 3'600'000)) << name << " shows no hour";
    }
}

// Pixels of a colour close to `rgb` in the rectangle.
int count(const QImage& image, QRect r, QRgb rgb, int tolerance = 40) {
    int n = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += std::abs(qRed(p) - qRed(rgb)) < tolerance && std::abs(qGreen(p) - qGreen(rgb)) < tolerance &&
                 std::abs(qBlue(p) - qBlue(rgb)) < tolerance;
        }
    return n;
}

void save(const QImage& image, const char* name) {
    QDir().mkpath(ORBENVAILE_SHOTS);
    image.save(QString(ORBENVAILE_SHOTS) + "/" + name);
}

QImage picture(const control::CoverPicture& p) {
    QImage image(p.width, p.height, QImage::Format_RGB32);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(image.scanLine(y), p.pixels.data() + static_cast<std::size_t>(y) * p.width, p.width * 4);
    return image;
}

TEST(CurtainPictureTest, RedOnlyForANoteYellowOnlyForCapsLockOrAPrompt) {
    CurtainView view(british);
    CurtainModel m;
    m.setTyped(4);
    const auto plain = view.draw(m, afternoon, 1280, 800);
    ASSERT_EQ(plain.pixels.size(), 1280u * 800u);
    const QImage calm = picture(plain);
    const QRgb red = qRgb(255, 69, 58), yellow = qRgb(255, 214, 10);
    EXPECT_EQ(count(calm, calm.rect(), red), 0);
    EXPECT_EQ(count(calm, calm.rect(), yellow), 0);
    EXPECT_GT(count(calm, calm.rect(), qRgb(255, 255, 255), 30), 500);  // the clock and the dots
    save(calm, "cover-typed.png");

    m.setNote(Curtain::wrongPassword);
    m.setCapsLock(true);
    const QImage wrong = picture(view.draw(m, afternoon, 1280, 800));
    EXPECT_GT(count(wrong, wrong.rect(), red), 100);  // the border and the line under the box
    EXPECT_EQ(count(wrong, wrong.rect(), yellow), 0);
    save(wrong, "cover-wrong.png");

    m.setNote("");
    m.setPromptSince(CurtainModel::WallDate(std::chrono::milliseconds(afternoon)));
    m.setChecking(true);
    const QImage asking = picture(view.draw(m, afternoon, 1280, 800));
    EXPECT_EQ(count(asking, asking.rect(), red), 0);
    EXPECT_GT(count(asking, asking.rect(), yellow), 100);
    save(asking, "cover-caps-prompt-checking.png");

    // A narrow cover still holds everything, nothing drawn past its edges.
    const QImage narrow = picture(view.draw(m, afternoon, 400, 700));
    save(narrow, "cover-narrow.png");
    EXPECT_GT(count(narrow, narrow.rect(), yellow), 100);

    // The minute turns: the picture changes with no write to the model.
    const QImage later = picture(view.draw(m, afternoon + 60'000, 1280, 800));
    EXPECT_NE(later, asking);
    EXPECT_TRUE(view.draw(m, afternoon, 0, 10).pixels.empty());
}

// The cover under C.UTF-8 and US English: within a minute the picture stands still, seconds and all.
TEST(CurtainPictureTest, TheCoverKeepsItsPictureThroughTheMinuteInEitherLocale) {
    CurtainModel m;
    m.setTyped(2);
    for (const char* name : {"C.UTF-8", "en_US.UTF-8"}) {
        CurtainView view{QLocale(QString::fromLatin1(name))};
        const auto minuteStart = view.draw(m, afternoon - 20'000, 1280, 800);
        const auto late = view.draw(m, afternoon + 37'000, 1280, 800);  // 14:05:57
        EXPECT_TRUE(minuteStart.pixels == late.pixels) << name << ": the picture changes within the minute";
        save(picture(late), (std::string("cover-clock-") + name + ".png").c_str());
    }
}

}  // namespace
}  // namespace Orbenvaile::views
