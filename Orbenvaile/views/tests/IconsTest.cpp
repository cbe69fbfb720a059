#include "Orbenvaile/views/Icons.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <cstdlib>
#include <memory>
#include <set>

namespace Orbenvaile::views {
namespace {

// No icon theme at all: what a desktop without one (or a bare container) gives. A widgets
// application: the placement tests of this suite show windows.
class NoThemeApplication : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "icons-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName("none");
        QIcon::setFallbackThemeName("none");
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new NoThemeApplication);

// How many pixels of the icon drawn at `size` are more than faintly covered, and of which colour.
struct Drawn {
    int covered = 0;
    int notTint = 0;
};
Drawn drawn(const QIcon& icon, int size, const QColor& tint = {}) {
    Drawn d;
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128) continue;
            ++d.covered;
            if (tint.isValid() && (std::abs(c.red() - tint.red()) > 8 || std::abs(c.green() - tint.green()) > 8 ||
                                   std::abs(c.blue() - tint.blue()) > 8))
                ++d.notTint;
        }
    return d;
}

TEST(IconsTest, EverySymbolDrawsWithoutAnyThemeAndInItsTint) {
    const QColor red(255, 59, 48);
    ASSERT_FALSE(symbolIconNames().empty());
    for (const auto& name : symbolIconNames()) {
        const std::string symbol(name.symbol);
        const QIcon shipped = shippedSymbolIcon(symbol);
        ASSERT_FALSE(shipped.isNull()) << symbol << ": no drawing shipped";
        // One ink only: a part drawn in another colour would vanish into the tint.
        EXPECT_EQ(drawn(shipped, 34, Qt::black).notTint, 0) << symbol << " is drawn in more than one colour";
        for (int size : {16, 34, 60}) {
            const Drawn plain = drawn(symbolIcon(symbol), size);
            EXPECT_GT(plain.covered, size * size / 40) << symbol << " at " << size << " draws (next to) nothing";
            const Drawn tinted = drawn(symbolIcon(symbol, red), size, red);
            EXPECT_EQ(tinted.covered, plain.covered) << symbol << ": tinting changed the shape";
            EXPECT_EQ(tinted.notTint, 0) << symbol << " is not all in its tint at " << size;
        }
    }
}

TEST(IconsTest, ANameOutsideTheTableHasNoIcon) {
    for (const char* unknown : {"", "display.3", "Display", "xmark "}) {
        EXPECT_TRUE(symbolIcon(unknown).isNull()) << unknown;
        EXPECT_TRUE(shippedSymbolIcon(unknown).isNull()) << unknown;
    }
}

TEST(IconsTest, NamesAreUniqueAndThemeNamesFreedesktopStyle) {
    std::set<std::string_view> seen;
    for (const auto& name : symbolIconNames()) {
        EXPECT_TRUE(seen.insert(name.symbol).second) << name.symbol << " twice";
        for (char c : name.themeName) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << name.themeName;
    }
}

}  // namespace
}  // namespace Orbenvaile::views
