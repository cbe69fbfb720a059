// Under an Xvfb display made by the test: the feedback window over a real composer and facade that
// sends to the telemetry stand-in over loopback HTTPS.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "KTWelkorLite/Facade.hpp"
#include "Orbenvaile/feedback/FeedbackWindow.hpp"
#include "Orbenvaile/settings/SettingsWindow.hpp"
#include "Orbenvaile/telemetry/LoopbackService.hpp"
#include "Orbenvaile/telemetry/QtTesting.hpp"
#include "Orbenvaile/telemetry/SectionViews.hpp"
#include "Orbenvaile/telemetry/Sections.hpp"
#include "Orbenvaile/telemetry/Telemetry.hpp"
#include "dispatch/QtMainExecutor.hpp"
#include "testing/live/ClipboardOwner.hpp"
#include "testing/live/XDisplay.hpp"
#include "testing/shell/IdleCore.hpp"
#include "testing/shell/ModelGraph.hpp"
#include "testing/shell/WindowChecks.hpp"

#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

using namespace Orbenvaile::feedback;
using KTWelkorLite::WelkorFeedbackComposerModel;

namespace {

using Orbenvaile::telemetry::testing::spinUntil;

void shoot(QWidget* w, const std::string& name) {
    Orbenvaile::telemetry::testing::shoot(w, ORBENVAILE_SCREENSHOTS, name);
}

struct Fixture {
    Fixture() {
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home.path()).c_str(), 1);
    }
    std::shared_ptr<KTWelkorLite::KTWelkorLite> facade(std::shared_ptr<dispatch::Executor> main) {
        auto d = KTWelkorLite::WelkorFacadeDependencies::standard(main);
        d.transport = loop.transport();
        d.feedbackRetryDelays = {};
        d.keyValueStore = std::make_shared<KTWelkorLite::UserDefaultsWelkorStore>(defaults);
        auto f = KTWelkorLite::KTWelkorLite::make(d);
        KTWelkorLite::WelkorConfiguration c;
        c.endpoint = loop.service.baseUrl();
        c.apiKey = Orbenvaile::telemetry::testing::kAppKey;
        c.keychainService = "com.welkor.analytics.test";
        // The application's provider over a log of this run.
        std::ofstream(home.path() / "orbenvaile.log") << "Ann Example joined from 10.0.0.7\n";
        Orbenvaile::telemetry::LogSources sources;
        sources.logFolder = home.path();
        sources.home = "/home/ann";
        c.diagnosticLogProvider = Orbenvaile::telemetry::collectDiagnosticLog(
            [] { return std::vector<std::string>{"Ann Example"}; }, *main, sources);
        f->configure(c);
        return f;
    }
    // A fresh composer over `facade` reading `clipboard`.
    std::shared_ptr<WelkorFeedbackComposerModel> composer(std::shared_ptr<dispatch::Executor> main,
                                                          std::shared_ptr<KTWelkorLite::KTWelkorLite> facade,
                                                          std::shared_ptr<KTWelkorLite::WelkorClipboard> clipboard) {
        WelkorFeedbackComposerModel::Environment env;
        env.main = std::move(main);
        env.background = loop.executor("test.composer");
        env.clipboard = std::move(clipboard);
        env.previewRoot = home.path();
        env.previewUUID = KTWelkorLite::randomUUIDv4;
        return WelkorFeedbackComposerModel::make(std::move(facade), env, "", {}, false, false, std::nullopt);
    }
    OrbenvaileEngine::platform::TempFolder home{"feedback-window"};
    OrbenvaileEngine::platform::UserDefaults defaults;
    Orbenvaile::telemetry::testing::LoopbackService loop;
};

// An X display, the stand-in, and the application with a configured facade.
class FeedbackWindowX : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        x = OrbenvaileLiveTesting::startXDisplay(1024, 768, why);
        if (!x) GTEST_SKIP() << why;
        fx = std::make_unique<Fixture>();
        app.emplace(args.argc, args.argv);
        main = std::make_shared<dispatch::QtMainExecutor>();
        facade = fx->facade(main);
    }

    decltype(OrbenvaileLiveTesting::startXDisplay(0, 0, std::declval<std::string&>())) x;
    // Made before the application: Qt makes the runtime folder again while it goes away.
    std::unique_ptr<Fixture> fx;
    OrbenvaileLiveTesting::TestArgs args;
    std::optional<QApplication> app;
    std::shared_ptr<dispatch::QtMainExecutor> main;
    std::shared_ptr<KTWelkorLite::KTWelkorLite> facade;

    // The composer's sheet as the program makes it, over this fixture's facade.
    FeedbackWindow* makeSheet(std::function<void()> onDismiss) {
        auto clipboard = std::make_shared<QtFeedbackClipboard>();
        return new FeedbackWindow(fx->composer(main, facade, clipboard), clipboard, std::nullopt, std::move(onDismiss));
    }
};

// The core behind a settings window's model.
struct ThisDeviceCore final : ::testing::shell::IdleCore {};

}  // namespace

TEST_F(FeedbackWindowX, PastesCountsRetriesAndPreviews) {
    auto clipboard = std::make_shared<QtFeedbackClipboard>();
    auto model = fx->composer(main, facade, clipboard);
    bool dismissed = false;
    auto* window = new FeedbackWindow(model, clipboard, std::string("  Ann Example "), [&] { dismissed = true; });
    window->show();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    shoot(window, "feedback-editor");

    // Text pastes as text.
    QApplication::clipboard()->setText("hello from the clipboard");
    window->editor()->paste();
    EXPECT_EQ(model->text(), "hello from the clipboard");
    EXPECT_TRUE(model->attachments().empty());

    // A PNG that another X client holds on CLIPBOARD pastes as an attachment.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const auto pngFile = fx->home.path() / "copied.png";
    ASSERT_TRUE(image.save(QString::fromStdString(pngFile.string())));
    {
        OrbenvaileLiveTesting::ClipboardOwner other(ORBENVAILE_IMAGE_OWNER, x->display(), pngFile.string());
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(spinUntil([&] { return QApplication::clipboard()->mimeData()->hasFormat("image/png"); }));
        window->editor()->paste();
        ASSERT_TRUE(spinUntil([&] { return model->attachments().size() == 1 && !model->isBusy(); }));
    }
    EXPECT_EQ(model->attachments()[0].name, "Attachment-1.png");
    EXPECT_EQ(model->attachments()[0].mimeType, "image/png");
    EXPECT_EQ(model->text(), "hello from the clipboard");
    shoot(window, "feedback-attachment");

    // An image offered only as TIFF arrives as PNG too.
    {
        QByteArray tiff;
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "TIFF"));
        auto* only = new QMimeData;
        only->setData("image/tiff", tiff);
        QApplication::clipboard()->setMimeData(only);
        const auto items = clipboard->items();
        ASSERT_EQ(items.size(), 1u);
        ASSERT_EQ(items[0].representations.size(), 2u);
        EXPECT_EQ(items[0].representations[1].first, "image/png");
        const auto pasted = KTWelkorLite::pastedAttachments(KTWelkorLite::readPasteContent(*clipboard));
        ASSERT_EQ(pasted.size(), 1u);
        EXPECT_EQ(pasted[0].name, "Attachment-1.png");
    }

    // Previewing writes a copy; closing the preview removes it.
    auto chipButtons = window->chips()->findChildren<QPushButton*>();
    ASSERT_FALSE(chipButtons.empty());
    chipButtons.front()->click();
    ASSERT_TRUE(spinUntil([&] { return window->previewWindow() != nullptr; }));
    const auto copy = *model->previewURL();
    EXPECT_TRUE(std::filesystem::exists(copy));
    shoot(window->previewWindow(), "feedback-preview");
    window->previewWindow()->close();
    ASSERT_TRUE(spinUntil([&] { return !model->previewURL(); }));
    EXPECT_FALSE(std::filesystem::exists(copy));

    // A PDF previews as its first page.
    const auto pdfPath = fx->home.path() / "notes.pdf";
    {
        QPdfWriter writer(QString::fromStdString(pdfPath.string()));
        QPainter painter(&writer);
        painter.setFont(QFont("Sans", 40));
        painter.drawText(400, 800, "Page one");
    }
    dispatch::spawn(model->importPickedFiles(
        WelkorFeedbackComposerModel::PickerResult(std::vector<std::filesystem::path>{pdfPath})));
    ASSERT_TRUE(spinUntil([&] { return model->attachments().size() == 2 && !model->isBusy(); }));
    QApplication::processEvents();
    chipButtons = window->chips()->findChildren<QPushButton*>();
    ASSERT_EQ(chipButtons.size(), 4);
    chipButtons[2]->click();
    ASSERT_TRUE(spinUntil([&] { return window->previewWindow() != nullptr; }));
    auto* page = window->previewWindow()->findChild<QLabel*>("feedbackPreviewPage");
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->pixmap().isNull());
    shoot(window->previewWindow(), "feedback-preview-pdf");
    window->previewWindow()->close();
    ASSERT_TRUE(spinUntil([&] { return !model->previewURL(); }));

    // Four files: refused, none read.
    auto* files = new QMimeData;
    QList<QUrl> urls;
    for (int i = 0; i < 4; ++i) {
        const auto f = fx->home.path() / ("shot" + std::to_string(i) + ".png");
        image.save(QString::fromStdString(f.string()));
        urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
    }
    files->setUrls(urls);
    QApplication::clipboard()->setMimeData(files);
    ASSERT_TRUE(spinUntil([&] { return QApplication::clipboard()->mimeData()->hasUrls(); }));
    window->pasteAttachment();
    ASSERT_TRUE(spinUntil([&] { return !model->isBusy() && !window->failureLabel()->isHidden(); }));
    EXPECT_TRUE(
        window->failureLabel()->text().contains("Feedback supports at most 3 attachments, including diagnostics."));
    EXPECT_EQ(model->attachments().size(), 2u);

    // 7001 code units show the counter.
    window->editor()->setPlainText(QString(7001, 'a'));
    EXPECT_FALSE(window->counterLabel()->isHidden());
    EXPECT_EQ(window->counterLabel()->text(), "7001 / 8000");
    shoot(window, "feedback-counter");

    // A refused delivery offers "Retry"; the next one goes through and confirms.
    window->editor()->setPlainText("The call dropped.");
    model->removeAttachment(1);
    model->setIncludeDiagnosticLogs(true);
    orbenvaile::standin::TelemetryScript refuse;
    refuse.status = 503;
    fx->loop.service.script("POST", "/f", 1, refuse);
    window->sendButton()->click();
    ASSERT_TRUE(
        spinUntil([&] { return model->state().kind == WelkorFeedbackComposerModel::StateKind::failed; }, 15000));
    EXPECT_EQ(window->sendButton()->text(), "Retry");
    shoot(window, "feedback-failed");
    window->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return model->state().kind == WelkorFeedbackComposerModel::StateKind::sent; }, 15000));
    // The logs went along, redacted.
    std::string logs;
    for (const auto& r : fx->loop.service.requests()) {
        if (r.path != "/f") continue;
        const auto body = nlohmann::json::parse(r.body);
        for (const auto& a : body.at("attachments"))
            if (a.at("name") == "diagnostics.txt")
                logs = QByteArray::fromBase64(QByteArray::fromStdString(a.at("data_base64").get<std::string>()))
                           .toStdString();
    }
    EXPECT_EQ(logs, "== Orbenvaile log, this run ==\n<name> joined from <ip>\n");
    EXPECT_TRUE(window->confirmation()->isVisible());
    EXPECT_EQ(window->windowTitle(), "Feedback");
    shoot(window, "feedback-sent");
    window->close();
    EXPECT_TRUE(dismissed);
    delete window;
}

// The composer has its own way out: a "Close" button, and Escape from wherever the focus is.
TEST_F(FeedbackWindowX, CloseAndEscapeDismissTheComposer) {
    auto clipboard = std::make_shared<QtFeedbackClipboard>();
    auto model = fx->composer(main, facade, clipboard);
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Close");
        int dismissed = 0;
        auto* window = new FeedbackWindow(model, clipboard, std::nullopt, [&] { ++dismissed; });
        window->show();
        ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
        auto* close = window->findChild<QPushButton*>("feedbackClose");
        ASSERT_NE(close, nullptr);
        EXPECT_TRUE(close->isVisible() && close->isEnabled());
        if (escape) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(window->editor(), &press);
        } else {
            shoot(window, "feedback-close-button");
            close->click();
        }
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(dismissed, 1);
        delete window;
    }
}

// The composer as a sheet of the settings window: raised from the tray's "Send Feedback…" (the flag
// raised, then the settings window opened) or from the window's own section.
TEST_F(FeedbackWindowX, TheFlagShowsTheSheetOverTheSettingsWindow) {
    ::testing::shell::ModelGraph<ThisDeviceCore> graph;
    auto& flag = Orbenvaile::telemetry::FeedbackComposer::shared();
    flag.setShown(false);
    int made = 0;
    FeedbackPresenter presenter([&](std::function<void()> onDismiss) {
        ++made;
        return makeSheet(std::move(onDismiss));
    });
    auto* section = new Orbenvaile::telemetry::FeedbackSectionView;
    Orbenvaile::settings::SettingsSlots placed;
    placed.sections = {section};
    placed.shown = [&](QWidget& window) { presenter.setHost(&window); };
    auto* settingsWindow = new Orbenvaile::settings::SettingsWindow(graph.model, {}, {}, std::move(placed));
    settingsWindow->move(300, 60);

    // The flag waits for the settings window, then the sheet comes up over it.
    flag.setShown(true);
    QApplication::processEvents();
    EXPECT_FALSE(presenter.window());
    settingsWindow->show();
    ASSERT_TRUE(spinUntil([&] { return presenter.window() && presenter.window()->isVisible(); }));
    FeedbackWindow* sheet = presenter.window();
    EXPECT_EQ(sheet->parentWidget(), settingsWindow);
    EXPECT_EQ(sheet->windowType(), Qt::Sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);
    EXPECT_GE(sheet->width(), 520);
    EXPECT_GE(sheet->height(), 480);
    ASSERT_TRUE(spinUntil([&] {
        return (sheet->frameGeometry().center() - settingsWindow->frameGeometry().center()).manhattanLength() <= 4;
    }));

    // The settings window with the sheet over it, as it is on the screen.
    ASSERT_TRUE(spinUntil([&] { return sheet->isActiveWindow(); }));
    QApplication::processEvents();
    const QRect both = settingsWindow->frameGeometry().united(sheet->frameGeometry());
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, both.x(), both.y(), both.width(), both.height()).toImage();
    std::filesystem::create_directories(ORBENVAILE_SCREENSHOTS);
    ASSERT_TRUE(shot.save(QString(ORBENVAILE_SCREENSHOTS) + "/settings-feedback-sheet.png"));
    EXPECT_EQ(shot.size(), both.size());
    bool varied = false;
    for (int y = 0; y < shot.height() && !varied; y += 7)
        for (int x = 0; x < shot.width() && !varied; x += 7) varied = shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_TRUE(varied);

    // Raised again while shown: the same sheet.
    flag.setShown(true);
    section->button()->click();
    EXPECT_EQ(presenter.window(), sheet);
    EXPECT_EQ(made, 1);

    // Closing the sheet lowers the flag; the settings window stays.
    sheet->close();
    EXPECT_FALSE(flag.isShown());
    EXPECT_FALSE(presenter.window());
    EXPECT_TRUE(settingsWindow->isVisible());

    // The section's button with the window open: a fresh sheet at once; lowering the flag closes it.
    section->button()->click();
    ASSERT_TRUE(presenter.window());
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(presenter.window()->isVisible());
    flag.setShown(false);
    EXPECT_FALSE(presenter.window());

    // The settings window closed and opened again while the flag is up: the sheet comes with it.
    settingsWindow->hide();
    flag.setShown(true);
    QApplication::processEvents();
    EXPECT_FALSE(presenter.window());
    settingsWindow->show();
    ASSERT_TRUE(spinUntil([&] { return presenter.window() && presenter.window()->isVisible(); }));
    EXPECT_EQ(made, 3);

    // The settings window gone under an open sheet: the flag goes down with it.
    delete settingsWindow;
    EXPECT_FALSE(flag.isShown());
    EXPECT_FALSE(presenter.window());
    QApplication::processEvents();
}

TEST(FeedbackPlacement, AWindowIsMovedOntoTheScreenAsLittleAsItTakes) {
    const QRect screen(0, 0, 1024, 768);
    struct Case {
        QRect wanted, placed;
    };
    const Case cases[] = {
        {{100, 100, 560, 480}, {100, 100, 560, 480}},  // on the screen: left alone
        {{-56, 84, 560, 480}, {0, 84, 560, 480}},      // past the left edge
        {{700, -10, 560, 480}, {464, 0, 560, 480}},    // past the right and top edges
        {{300, 500, 560, 480}, {300, 288, 560, 480}},  // past the bottom
        {{-50, -50, 1200, 900}, {0, 0, 1200, 900}},    // larger than the screen: its top left shows
    };
    for (const auto& c : cases) EXPECT_EQ(keptOnScreen(c.wanted, screen), c.placed) << c.wanted.x() << "," << c.wanted.y();
    EXPECT_EQ(keptOnScreen({1100, 100, 200, 100}, QRect(1024, 0, 800, 600)), QRect(1100, 100, 200, 100));
}

// A copy with no telemetry service set up: Send says why nothing goes out, and the sheet over a
// settings window at the screen's edge stays on the screen.
TEST_F(FeedbackWindowX, WithNoServiceSendSaysWhyAndTheSheetStaysOnTheScreen) {
    auto d = KTWelkorLite::WelkorFacadeDependencies::standard(main);
    d.transport = fx->loop.transport();
    d.keyValueStore = std::make_shared<KTWelkorLite::UserDefaultsWelkorStore>(fx->defaults);
    auto unconfigured = KTWelkorLite::KTWelkorLite::make(d);
    auto clipboard = std::make_shared<QtFeedbackClipboard>();
    auto model = fx->composer(main, unconfigured, clipboard);
    auto* window = new FeedbackWindow(model, clipboard, std::nullopt, [] {});
    window->whyCannotSend = [unconfigured] { return feedbackUnavailable(*unconfigured); };
    window->show();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    window->editor()->setPlainText("The call dropped twice.");
    ASSERT_TRUE(spinUntil([&] { return window->sendButton()->isEnabled(); }));
    window->sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !window->failureLabel()->isHidden(); })) << "Send showed nothing";
    const std::string said = window->failureLabel()->text().toStdString();
    EXPECT_NE(said.find("Feedback cannot be sent"), std::string::npos) << said;
    EXPECT_EQ(said.find("KTWelkorLite"), std::string::npos) << said;
    for (const auto& r : fx->loop.service.requests()) EXPECT_NE(r.path, "/f") << "feedback went out";
    EXPECT_TRUE(window->sendButton()->isEnabled());  // pressed again, it says so again
    // With a service the same window sends.
    EXPECT_EQ(feedbackUnavailable(*facade), std::nullopt);
    shoot(window, "feedback-no-service");
    delete window;

    ::testing::shell::ModelGraph<ThisDeviceCore> graph;
    auto& flag = Orbenvaile::telemetry::FeedbackComposer::shared();
    flag.setShown(false);
    FeedbackPresenter presenter([&](std::function<void()> onDismiss) { return makeSheet(std::move(onDismiss)); });
    Orbenvaile::settings::SettingsSlots placed;
    placed.shown = [&](QWidget& w) { presenter.setHost(&w); };
    auto* settingsWindow = new Orbenvaile::settings::SettingsWindow(graph.model, {}, {}, std::move(placed));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // At the screen's top left corner: the sheet centred over it would reach past the edges.
    settingsWindow->move(screen.topLeft());
    settingsWindow->show();
    flag.setShown(true);
    ASSERT_TRUE(spinUntil([&] { return presenter.window() && presenter.window()->isVisible(); }));
    FeedbackWindow* sheet = presenter.window();
    ASSERT_TRUE(spinUntil([&] { return sheet->isActiveWindow(); }));
    EXPECT_TRUE(screen.contains(sheet->frameGeometry())) << sheet->frameGeometry().x() << ","
                                                          << sheet->frameGeometry().y() << " "
                                                          << sheet->frameGeometry().width() << "x"
                                                          << sheet->frameGeometry().height();
    flag.setShown(false);
    delete settingsWindow;
    QApplication::processEvents();
}

// Xlib last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "testing/shell/WorkArea.hpp"

namespace {

void expectInside(const std::string& what, const QWidget* window) {
    for (const auto& o : ::testing::shell::windowsOutsideTheirScreens()) ADD_FAILURE() << what << ": " << o;
    for (const auto& cut : ::testing::shell::cutTexts(*window)) ADD_FAILURE() << what << ": text cut off: " << cut;
}

void shootScreen(const std::string& name) {
    const char* folder = std::getenv("ORBENVAILE_SHOTS");
    const std::string dir = folder != nullptr && *folder != '\0' ? folder : ORBENVAILE_SCREENSHOTS;
    std::filesystem::create_directories(dir);
    QScreen* s = QGuiApplication::primaryScreen();
    ASSERT_TRUE(s->grabWindow(0).save(QString::fromStdString(dir + "/" + name + ".png")));
}

}  // namespace

// With a desktop's panel on each edge of the screen in turn (the work area beside it), the feedback
// sheet over a settings window left in the corner beside the panel, its "Add attachment" menu, the
// file chooser and an attachment's preview stay inside the screen's free part with no text cut.
TEST_F(FeedbackWindowX, TheSheetItsMenuTheFileChooserAndThePreviewStayInsideTheScreenAtEachEdge) {
    ::testing::shell::ModelGraph<ThisDeviceCore> graph;
    auto& flag = Orbenvaile::telemetry::FeedbackComposer::shared();
    flag.setShown(false);
    FeedbackPresenter presenter([&](std::function<void()> onDismiss) { return makeSheet(std::move(onDismiss)); });
    const auto picture = fx->home.path() / "screen.png";
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
    const QRect full = QGuiApplication::primaryScreen()->geometry();
    constexpr int panel = 24;
    const struct {
        const char* edge;
        QRect area;
    } edges[] = {
        {"top", full.adjusted(0, panel, 0, 0)},
        {"bottom", full.adjusted(0, 0, 0, -panel)},
        {"left", full.adjusted(panel, 0, 0, 0)},
        {"right", full.adjusted(0, 0, -panel, 0)},
    };
    for (const auto& e : edges) {
        SCOPED_TRACE(e.edge);
        const std::string edge = e.edge;
        ::testing::shell::setWorkArea(x->display(), e.area);
        ASSERT_TRUE(spinUntil([&] { return QGuiApplication::primaryScreen()->availableGeometry() == e.area; }))
            << "the screen's available geometry never left the panel out";

        Orbenvaile::settings::SettingsSlots placed;
        placed.shown = [&](QWidget& w) { presenter.setHost(&w); };
        auto* settingsWindow = new Orbenvaile::settings::SettingsWindow(graph.model, {}, {}, std::move(placed));
        settingsWindow->show();
        ASSERT_TRUE(spinUntil([&] { return settingsWindow->isVisible(); }));
        const QSize frame = settingsWindow->frameGeometry().size();
        QPoint corner(e.area.right() + 1 - frame.width(), e.area.top());
        if (edge == "bottom") corner.setY(e.area.bottom() + 1 - frame.height());
        if (edge == "left") corner.setX(e.area.left());
        settingsWindow->move(corner);
        flag.setShown(true);
        ASSERT_TRUE(spinUntil([&] { return presenter.window() && presenter.window()->isVisible(); }));
        FeedbackWindow* sheet = presenter.window();
        ASSERT_TRUE(spinUntil([&] { return sheet->isActiveWindow(); }));
        expectInside("the feedback sheet", sheet);

        // "Add attachment" opens its menu with a loop of its own: it is looked at while up.
        QToolButton* add = nullptr;
        for (auto* b : sheet->findChildren<QToolButton*>())
            if (b->text() == "Add attachment") add = b;
        ASSERT_NE(add, nullptr);
        bool menuSeen = false;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr || menuSeen) return;
            menuSeen = true;
            poll.stop();
            expectInside("the \"Add attachment\" menu", menu);
            shootScreen("edge-" + edge + "-feedback-add-menu");
            menu->close();
        });
        poll.start();
        add->showMenu();
        ASSERT_TRUE(spinUntil([&] { return menuSeen && QApplication::activePopupWidget() == nullptr; }));

        sheet->chooseFiles();
        QDialog* chooser = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            chooser = sheet->findChild<QDialog*>();
            return chooser != nullptr && chooser->isVisible();
        })) << "no file chooser";
        spinUntil([] { return false; }, 200);
        expectInside("the file chooser", chooser);
        shootScreen("edge-" + edge + "-feedback-file-chooser");
        chooser->reject();

        dispatch::spawn(sheet->model().importPickedFiles(
            WelkorFeedbackComposerModel::PickerResult(std::vector<std::filesystem::path>{picture})));
        ASSERT_TRUE(spinUntil([&] { return sheet->model().attachments().size() == 1 && !sheet->model().isBusy(); }));
        QApplication::processEvents();
        auto chips = sheet->chips()->findChildren<QPushButton*>();
        ASSERT_FALSE(chips.empty());
        chips.front()->click();
        ASSERT_TRUE(spinUntil([&] { return sheet->previewWindow() && sheet->previewWindow()->isVisible(); }));
        spinUntil([] { return false; }, 200);
        expectInside("the attachment preview", sheet->previewWindow());
        shootScreen("edge-" + edge + "-feedback-preview");
        sheet->previewWindow()->close();
        ASSERT_TRUE(spinUntil([&] { return !sheet->model().previewURL(); }));

        flag.setShown(false);
        delete settingsWindow;
        QApplication::processEvents();
    }
    ::testing::shell::setWorkArea(x->display(), {});
}
