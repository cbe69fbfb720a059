#include "Orbenvaile/views/PopupAccess.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QVariant>

namespace Orbenvaile::views {

namespace {

constexpr const char* opensPopupsMark = "orbenvaileOpensPopups";
constexpr const char* openedPopup = "orbenvaileOpenedPopup";

QWidget* shownPopup(const QWidget* button) {
    auto* popup = qobject_cast<QWidget*>(button->property(openedPopup).value<QPointer<QObject>>().data());
    return popup && popup->isVisible() ? popup : nullptr;
}

// The button as Qt's own interface shows it, with the shown pop-up as its last child. "Press" is
// queued, so the tool's call returns while the pop-up is up.
class PopupButtonAccessible final : public QAccessibleWidget {
public:
    explicit PopupButtonAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}
    int childCount() const override { return QAccessibleWidget::childCount() + (popup() ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        const int own = QAccessibleWidget::childCount();
        if (index < own) return QAccessibleWidget::child(index);
        return index == own ? popup() : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child && child == popup()) return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }
    QStringList actionNames() const override {
        if (!widget()->isEnabled()) return {};
        return {pressAction()};
    }
    void doAction(const QString& action) override {
        auto* button = static_cast<QAbstractButton*>(widget());
        if (action == pressAction() && button->isEnabled())
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QAccessibleInterface* popup() const {
        QWidget* shown = shownPopup(widget());
        return shown ? QAccessible::queryAccessibleInterface(shown) : nullptr;
    }
};

QAccessibleInterface* popupButtonInterface(const QString&, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button && button->property(opensPopupsMark).toBool()) return new PopupButtonAccessible(button);
    return nullptr;
}

}  // namespace

void opensPopups(QAbstractButton& button) {
    static const bool installed = [] {
        QAccessible::installFactory(popupButtonInterface);
        return true;
    }();
    (void)installed;
    button.setProperty(opensPopupsMark, true);
    // Setting the button's name or tooltip may have made Qt's own interface already.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&button);
    if (made && !dynamic_cast<PopupButtonAccessible*>(made)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void listPopupUnder(QAbstractButton& button, QWidget& popup) {
    button.setProperty(openedPopup, QVariant::fromValue(QPointer<QObject>(&popup)));
}

}  // namespace Orbenvaile::views
