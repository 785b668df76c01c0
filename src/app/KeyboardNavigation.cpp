#include "KeyboardNavigation.h"

#include "ui/BankTableView.h"
#include "ui/MyCustomSlider.h"
#include "ui/NewBGColorButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

KeyboardNavigation::KeyboardNavigation(const DeviceViewControls& controls, QWidget* repeat)
    : QObject(&controls.view)
    , m_controls(controls)
    , m_repeat(repeat)
{
    // Tab leaves the table instead of walking its cells.
    m_controls.table.setTabKeyNavigation(false);
    const QList<QWidget*> order = tabOrder();
    // A click on a button does not take the keyboard from where it was: after the button's
    // panel or popover, Space is Play/Pause in the table again, not the button once more.
    for (QWidget* w : order)
        if (qobject_cast<QAbstractButton*>(w))
            w->setFocusPolicy(Qt::TabFocus);
        else if (w->focusPolicy() == Qt::NoFocus || w->focusPolicy() == Qt::ClickFocus)
            w->setFocusPolicy(
                w == &m_controls.slider || w == &m_controls.volumeSlider ? Qt::StrongFocus : Qt::TabFocus);
    for (int i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order.at(i), order.at(i + 1));
    for (QWidget* w : order)
        if (qobject_cast<QAbstractButton*>(w))
            w->installEventFilter(this);
}

QList<QWidget*> KeyboardNavigation::tabOrder() const
{
    QList<QWidget*> order { &m_controls.table, &m_controls.pause, &m_controls.stop, &m_controls.slider,
        &m_controls.volumeButton, &m_controls.volumeSlider, &m_controls.importButton, &m_controls.exportButton,
        &m_controls.upgradeButton };
    if (m_repeat)
        order.insert(order.indexOf(&m_controls.stop) + 1, m_repeat);
    return order;
}

bool KeyboardNavigation::eventFilter(QObject* watched, QEvent* event)
{
    // The window's Space shortcut would otherwise take the key from a focused button.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers() == Qt::NoModifier) {
            key->accept();
            return true;
        }
    }
    // Return or Enter on a focused button presses it, as Space does.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier)
            if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
                button->animateClick();
                return true;
            }
    }
    return QObject::eventFilter(watched, event);
}
