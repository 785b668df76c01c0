/*
 * Keeps one label over the table's viewport, its text and visibility worked out afresh in update()
 * from the model's row count, the connection state and the stored notices. The setters, the
 * signals wired by follow() and the viewport's paint and resize events all end there.
 */
#include "EmptyTableHint.h"

#include "device/ConnectionState.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>

EmptyTableHint::EmptyTableHint(QAbstractItemView& table, const ConnectionState* state)
    : m_table(table)
    , m_state(state)
    , m_label(new QLabel(table.viewport()))
{
    m_label->setObjectName(QStringLiteral("emptyHint"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    // The label covers the whole viewport, so mouse events must pass through it to the table.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    table.viewport()->installEventFilter(this);
    update();
}

bool EmptyTableHint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table.viewport() && (event->type() == QEvent::Paint || event->type() == QEvent::Resize))
        update();
    return QObject::eventFilter(watched, event);
}

void EmptyTableHint::update()
{
    const QAbstractItemModel* model = m_table.model();
    const bool empty = !model || model->rowCount() == 0;
    const bool connected = m_state && m_state->DidDconnectVolume();
    // A pedal connecting after the eject ends the notice; the ejected one still leaving does not.
    if (connected && !m_wasConnected)
        m_ejected = false;
    // Ejecting while connected: true after true keeps m_ejected, false then shows the unplug line,
    // and the next true clears it.
    m_wasConnected = connected;
    const QString text = connected      ? QStringLiteral("No banks found on the pedal yet.")
        : m_ejected                     ? QStringLiteral("You can unplug the pedal now.")
        : !m_diskWatchProblem.isEmpty() ? m_diskWatchProblem
                                        : QStringLiteral("Connect your Brumo+ to see its banks.");
    // This also runs from the viewport's paint event, where changing the label can ask for another
    // paint; writing only real differences lets that settle.
    if (m_label->text() != text)
        m_label->setText(text);
    const QRect area = m_table.viewport()->rect();
    if (m_label->geometry() != area)
        m_label->setGeometry(area);
    // isVisibleTo leaves out whether the window itself is shown, so the comparison also holds
    // before the first show.
    if (m_label->isVisibleTo(m_table.viewport()) != empty)
        m_label->setVisible(empty);
}

void EmptyTableHint::setDiskWatchProblem(const QString& text)
{
    m_diskWatchProblem = text;
    update();
}

void EmptyTableHint::setEjected(bool ejected)
{
    m_ejected = ejected;
    update();
}

void EmptyTableHint::follow(const QAbstractItemModel& model)
{
    connect(&model, &QAbstractItemModel::modelReset, this, &EmptyTableHint::update);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &EmptyTableHint::update);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, &EmptyTableHint::update);
    update();
}
