#include "KeyboardNavigation.h"

#include "BrumoDeviceView.h"
#include "TransportControls.h"
#include "ui/BankTableView.h"
#include "ui/MyCustomSlider.h"
#include "ui/NewBGColorButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

KeyboardNavigation::KeyboardNavigation(BrumoDeviceView& view)
    : QObject(&view)
    , m_view(view)
{
    // Tab leaves the table instead of walking its cells.
    view.tableView()->setTabKeyNavigation(false);
    const QList<QWidget*> order = tabOrder();
    // A click on a button does not take the keyboard from where it was: after the button's
    // panel or popover, Space is Play/Pause in the table again, not the button once more.
    for (QWidget* w : order)
        if (qobject_cast<QAbstractButton*>(w))
            w->setFocusPolicy(Qt::TabFocus);
        else if (w->focusPolicy() == Qt::NoFocus || w->focusPolicy() == Qt::ClickFocus)
            w->setFocusPolicy(w == view.slider() || w == view.sliderVolume() ? Qt::StrongFocus : Qt::TabFocus);
    for (int i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order.at(i), order.at(i + 1));
    for (QWidget* w : order)
        if (qobject_cast<QAbstractButton*>(w))
            w->installEventFilter(this);
}

QList<QWidget*> KeyboardNavigation::tabOrder() const
{
    QList<QWidget*> order { m_view.tableView(), m_view.pauseButton(), m_view.stopButton(), m_view.slider(),
        m_view.VolumeButton(), m_view.sliderVolume(), m_view.importButton(), m_view.exportButton(),
        m_view.UpgradeButton() };
    if (QWidget* repeat = m_view.transportControls()->repeatButton())
        order.insert(order.indexOf(m_view.stopButton()) + 1, repeat);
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
