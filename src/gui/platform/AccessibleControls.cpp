#include "gui/platform/AccessibleControls.h"

#include "gui/platform/LabelButton.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace {

// What assistive technology sees of a label-button: a push button named by its
// caption, with a press action.
class LabelButtonAccessible final : public QAccessibleWidget {
public:
    explicit LabelButtonAccessible(LabelButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return button()->spokenName();
        case QAccessible::Description:
            return button()->accessibleDescription();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Not static text: a label's interface would say it cannot be focused.
        s.focusable = button()->isEnabled() && button()->focusPolicy() != Qt::NoFocus;
        return s;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& action) override {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // Run after the caller returns: a press may open a modal box, and the
        // assistive technology's request must not wait for it to close.
        QPointer<LabelButton> target = button();
        QMetaObject::invokeMethod(
            target,
            [target] {
                if (target)
                    target->click();
            },
            Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    LabelButton* button() const { return static_cast<LabelButton*>(widget()); }
};

// What assistive technology sees of a drop-down list: a combo box named by its
// accessible name, its current entry as its value, its list (and the text
// field of an editable one) as its children, and actions to open and close it.
// A list that cannot be typed in also gives its current entry as its text,
// which is where a screen reader (Orca) looks for the value of a closed list.
class ComboBoxAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        nameField();
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface && !lineEdit())
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text: the current entry, read only, with no caret or selection.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString entry = box()->currentText();
        if (end < 0 || end > entry.size())
            end = int(entry.size());
        start = std::clamp(start, 0, end);
        return entry.mid(start, end - start);
    }
    int characterCount() const override { return int(box()->currentText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    int childCount() const override { return lineEdit() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && lineEdit()) {
            nameField();
            return QAccessible::queryAccessibleInterface(lineEdit());
        }
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (lineEdit() && child->object() == lineEdit())
            return 1;
        return -1;
    }

    QAccessibleInterface* focusChild() const override {
        if (lineEdit() && lineEdit()->hasFocus())
            return child(1);
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            nameField();
            return box()->accessibleName().isEmpty() ? QAccessibleWidget::text(t)
                                                     : box()->accessibleName();
        case QAccessible::Value:
            return box()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view()->isVisible();
        s.editable = box()->isEditable();
        return s;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction())
            return;
        // Opened after the caller returns: the list's loop must not hold the request.
        QPointer<QComboBox> target = box();
        QMetaObject::invokeMethod(
            target,
            [target] {
                if (!target)
                    return;
                if (target->view()->isVisible())
                    target->hidePopup();
                else
                    target->showPopup();
            },
            Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == showMenuAction() || action == pressAction())
            return {QStringLiteral("Alt+Down")};
        return {};
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    QLineEdit* lineEdit() const { return box()->isEditable() ? box()->lineEdit() : nullptr; }
    // The text field of an editable list is what has the focus: it is named
    // as the list while it has no name of its own.
    void nameField() const {
        QLineEdit* field = lineEdit();
        if (field && field->accessibleName().isEmpty() && !box()->accessibleName().isEmpty())
            field->setAccessibleName(box()->accessibleName());
    }
};

// What assistive technology sees of a checkable menu item: a menu item named
// by its caption, checkable and checked or not, with its shortcut. Qt 6.4
// hands AT-SPI the checked state but not that the item can be checked, so
// Orca said nothing of an unchecked one ("Simple Mode."): while unchecked,
// the name says so ("Simple Mode, not checked"); checked, Orca adds "checked".
class CheckableMenuItemAccessible final : public QAccessibleInterface,
                                          public QAccessibleActionInterface {
public:
    CheckableMenuItemAccessible(QMenu* menu, QAction* action) : m_menu(menu), m_action(action) {}

    bool isValid() const override { return m_menu && m_action; }
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_menu ? m_menu->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_menu);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name: {
            QString name = m_action->text().remove(QLatin1Char('&'));
            if (!m_action->isChecked())
                name += QStringLiteral(", not checked");
            return name;
        }
        case QAccessible::Accelerator:
            return m_action->shortcut().toString(QKeySequence::NativeText);
        case QAccessible::Description:
            return m_action->statusTip();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect place = m_menu->actionGeometry(m_action);
        return QRect(m_menu->mapToGlobal(place.topLeft()), place.size());
    }

    // A menu item: the menu finds its place among its items by this role.
    QAccessible::Role role() const override { return QAccessible::MenuItem; }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.checked = m_action->isChecked();
        s.disabled = !m_action->isEnabled();
        s.invisible = !m_menu->isVisible() || !m_action->isVisible();
        s.focusable = true;
        if (m_menu->activeAction() == m_action) {
            s.focused = m_menu->isVisible();
            s.hotTracked = true;
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {toggleAction(), pressAction()}; }
    void doAction(const QString& name) override {
        if (!isValid() || (name != toggleAction() && name != pressAction()))
            return;
        QPointer<QAction> action = m_action.data();
        QMetaObject::invokeMethod(
            action,
            [action] {
                if (action)
                    action->trigger();
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_action;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (object && className == QLatin1StringView("QAction")) {
        auto* action = static_cast<QAction*>(object);
        // A checkable item of one of the program's menus.
        if (action->isCheckable() && !action->isSeparator())
            for (QObject* owner : action->associatedObjects())
                if (auto* menu = qobject_cast<QMenu*>(owner))
                    return new CheckableMenuItemAccessible(menu, action);
        return nullptr;
    }
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1StringView("LabelButton"))
        return new LabelButtonAccessible(static_cast<LabelButton*>(object));
    // Asked for QComboBox itself and for a subclass of it (after its own name).
    if (className == QLatin1StringView("QComboBox"))
        return new ComboBoxAccessible(static_cast<QComboBox*>(object));
    // The lines told to a screen reader: notifications in a status bar.
    if (className == QLatin1StringView("ScreenReaderNotices"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
    if (className == QLatin1StringView("ScreenReaderNotice"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

} // namespace

namespace AccessibleControls {

void install() {
    // Qt keeps the factories and asks the one installed last first.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace AccessibleControls
