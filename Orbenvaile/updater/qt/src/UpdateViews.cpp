#include "Orbenvaile/updater/qt/UpdateViews.hpp"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace Orbenvaile::updater::qt {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* caption(const QString& text) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet("color: #6e6e73; font-size: 8pt;");
    return l;
}

// Keeps subscriptions for as long as the object they hang on lives.
// Wide enough that a release page's address stays on one line.
void widen(QMessageBox& box) {
    box.setStyleSheet("QLabel#qt_msgbox_label, QLabel#qt_msgbox_informativelabel { min-width: 340px; }");
}

class Subscriptions final : public QObject {
public:
    using QObject::QObject;
    std::vector<Subscription> list;
};

}  // namespace

QAction* addUpdateMenuItem(QMenu& menu, AppUpdater& updater, QAction* before) {
    auto* action = new QAction(checkForUpdatesTitle, &menu);
    menu.insertAction(before, action);
    QObject::connect(action, &QAction::triggered, action, [&updater] { updater.checkForUpdates(); });
    const auto follow = [action, &updater] {
        action->setVisible(updater.isAvailable.get());
        action->setEnabled(updater.canCheck.get());
    };
    follow();
    auto* held = new Subscriptions(action);
    held->list.push_back(updater.isAvailable.observe(follow));
    held->list.push_back(updater.canCheck.observe(follow));
    return action;
}

std::string feedDomain(const std::string& feedAddress) {
    const QUrl url(q(feedAddress));
    return url.host().isEmpty() ? feedAddress : url.host().toStdString();
}

QString lastCheckText(const std::optional<std::int64_t>& wallMs) {
    if (!wallMs) return "Never";
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(*wallMs);
    const QLocale locale;
    // Hours and minutes: some locales' short time format still carries the seconds.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    time.remove(QRegularExpression("[:.]ss"));
    return locale.toString(at.date(), "d MMM yyyy") + ", " + locale.toString(at.time(), time);
}

UpdateRows::UpdateRows(AppUpdater& updater, QWidget* parent) : QWidget(parent), updater_(updater) {
    setObjectName("updateRows");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const Observable<bool>* o : std::initializer_list<const Observable<bool>*>{
             &updater_.isAvailable, &updater_.canCheck, &updater_.automaticallyChecks(),
             &updater_.automaticallyDownloads()})
        subscriptions_.push_back(o->observe([this] { draw(); }));
    subscriptions_.push_back(updater_.lastCheck.observe([this] { draw(); }));

    auto* checks = new QCheckBox("Check for updates automatically");
    checks->setObjectName("automaticallyChecks");
    checks->setAccessibleName(checks->text());
    connect(checks, &QCheckBox::toggled, this, [this](bool on) { updater_.setAutomaticallyChecks(on); });
    layout->addWidget(checks);
    const auto feed = updater_.feedAddress();
    layout->addWidget(caption("Once a day Orbenvaile asks " + q(feedDomain(feed.value_or(""))) +
                              " whether a newer version exists. Each update is shown before it is installed."));
    auto* downloads = new QCheckBox("Download and install updates automatically");
    downloads->setObjectName("automaticallyDownloads");
    downloads->setAccessibleName(downloads->text());
    connect(downloads, &QCheckBox::toggled, this, [this](bool on) { updater_.setAutomaticallyDownloads(on); });
    layout->addWidget(downloads);
    layout->addWidget(caption("For a computer nobody sits at: updates install and Orbenvaile reopens by itself. "
                              "Never during a call or while a screen is shared, viewed or controlled."));
    auto* row = new QHBoxLayout;
    auto* name = new QLabel("Last checked");
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet("color: #6e6e73;");
    row->addWidget(name);
    row->addStretch();
    auto* when = new QLabel;
    when->setTextFormat(Qt::PlainText);
    when->setObjectName("lastCheck");
    when->setStyleSheet("color: #6e6e73;");
    row->addWidget(when);
    auto* now = new QPushButton("Check Now");
    now->setObjectName("checkNow");
    now->setAccessibleName("Check Now");
    QFont small = now->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    now->setFont(small);
    connect(now, &QPushButton::clicked, this, [this] { updater_.checkForUpdates(); });
    row->addWidget(now);
    layout->addLayout(row);
    draw();
}

void UpdateRows::draw() {
    // Hidden explicitly, so a layout that takes the rows in does not show them again.
    if (!updater_.isAvailable.get()) {
        hide();
    } else if (parentWidget() != nullptr) {
        show();
    }
    auto* checks = findChild<QCheckBox*>("automaticallyChecks");
    auto* downloads = findChild<QCheckBox*>("automaticallyDownloads");
    const QSignalBlocker b1(checks), b2(downloads);
    checks->setChecked(updater_.automaticallyChecks().get());
    downloads->setChecked(updater_.automaticallyDownloads().get());
    downloads->setEnabled(updater_.automaticallyChecks().get());
    findChild<QLabel*>("lastCheck")->setText(lastCheckText(updater_.lastCheck.get()));
    findChild<QPushButton*>("checkNow")->setEnabled(updater_.canCheck.get());
}

QtUpdatePrompts::QtUpdatePrompts(std::string currentDisplayVersion, std::function<void(const std::string&)> openAddress)
    : current_(std::move(currentDisplayVersion)), openAddress_(std::move(openAddress)) {}

void QtUpdatePrompts::offer(const UpdateItem& item, std::function<void(bool install)> answer) {
    auto* box = new QMessageBox(QMessageBox::Information, "Software Update",
                                q("A new version of Orbenvaile is available: " + item.displayVersion + "."),
                                QMessageBox::NoButton);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName("updateOffer");
    widen(*box);
    box->setInformativeText(q("You have " + current_ + ". Orbenvaile reopens once the update is installed; "
                              "never during a call or while a screen is shared, viewed or controlled."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* install = box->addButton("Install Update", QMessageBox::AcceptRole);
    box->addButton("Not Now", QMessageBox::RejectRole);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [install, answer, answered](QAbstractButton* b) {
        *answered = true;
        answer(b == install);
    });
    QObject::connect(box, &QObject::destroyed, [answer, answered] {
        if (!*answered) answer(false);
    });
    box->show();
}

void QtUpdatePrompts::elsewhere(const UpdateItem& item) {
    auto* box = new QMessageBox(QMessageBox::Information, "Software Update",
                                q("Orbenvaile " + item.displayVersion + " is available."), QMessageBox::NoButton);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName("updateElsewhere");
    widen(*box);
    box->setInformativeText(q("This copy of Orbenvaile was installed for the whole system, so it is not replaced "
                              "from here. Get the new version from " + item.page + " or your software manager."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* open = box->addButton("Open Page", QMessageBox::ActionRole);
    box->addButton("OK", QMessageBox::AcceptRole);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [this, open, page = item.page](QAbstractButton* b) {
        if (b == open && openAddress_) openAddress_(page);
    });
    box->show();
}

void QtUpdatePrompts::finished(const UpdateError& error) {
    const bool current = error.code == UpdateError::noUpdateFound;
    auto* box = new QMessageBox(current ? QMessageBox::Information : QMessageBox::Warning, "Software Update",
                                current ? QString("You’re up to date.") : QString("The update check failed."),
                                QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName("updateFinished");
    widen(*box);
    box->setInformativeText(current ? q("Orbenvaile " + current_ + " is the newest version.") : q(error.description));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

}  // namespace Orbenvaile::updater::qt
