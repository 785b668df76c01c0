/*
 * Keeps one busy state, a kind and its reason, and ties it to the life of a Hold. acquire() sets
 * both, emits changed() and returns the Hold; releasing or destroying that Hold leads to letGo(),
 * which clears both and emits again.
 */
#include "PedalWork.h"

#include "platform/Logging.h"

PedalWork::Hold::Hold(Hold&& other) noexcept
    : m_gate(std::move(other.m_gate))
{
    other.m_gate.clear();
}

PedalWork::Hold& PedalWork::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        // What this hold already had is let go first, otherwise its gate would stay held with no
        // owner left.
        release();
        m_gate = std::move(other.m_gate);
        other.m_gate.clear();
    }
    return *this;
}

void PedalWork::Hold::release()
{
    if (PedalWork* gate = m_gate.data()) {
        // Emptied before letGo() emits, so a slot that reaches this hold again finds nothing to
        // release.
        m_gate.clear();
        gate->letGo();
    }
}

PedalWork::PedalWork(QObject* parent)
    : QObject(parent)
{
}

const QString PedalWork::kFirmwareReason = QStringLiteral("Busy: updating the pedal's firmware");

QString PedalWork::reasonFor(Kind kind)
{
    switch (kind) {
    case Kind::Transfer:
        return QStringLiteral("Busy: a loop is being imported or exported");
    case Kind::Library:
        return QStringLiteral("Busy: working on the pedal's banks");
    case Kind::Firmware:
        return kFirmwareReason;
    case Kind::Eject:
        return QStringLiteral("Busy: ejecting the pedal");
    case Kind::None:
        break;
    }
    return QString();
}

PedalWork::Hold PedalWork::acquire(Kind kind, const QString& reason)
{
    if (kind == Kind::None)
        return Hold();
    if (isHeld()) {
        qCDebug(lcUi).noquote() << "pedal work refused:" << m_reason;
        return Hold();
    }
    // Both fields are set before the signal, so slots that ask isHeld() or reason() see the new
    // state.
    m_kind = kind;
    m_reason = reason.isEmpty() ? reasonFor(kind) : reason;
    emit changed(true, m_reason);
    return Hold(this);
}

void PedalWork::letGo()
{
    if (!isHeld())
        return;
    m_kind = Kind::None;
    m_reason.clear();
    emit changed(false, QString());
}
