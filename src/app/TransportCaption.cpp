#include "TransportCaption.h"

#include "BrumoDeviceView.h"
#include "device/BankTableModel.h"
#include "ui/BankTableView.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int kRefreshMs = 200;
}

TransportCaption::TransportCaption(BrumoDeviceView& view)
    : QObject(&view)
    , m_view(view)
{
    QLabel* time = view.label();
    auto* layout = time->parentWidget() ? qobject_cast<QBoxLayout*>(time->parentWidget()->layout()) : nullptr;
    m_bank = new QLabel(time->parentWidget());
    m_bank->setObjectName(QStringLiteral("transportBank"));
    m_length = new QLabel(time->parentWidget());
    m_length->setObjectName(QStringLiteral("transportLength"));
    if (layout) {
        const int at = layout->indexOf(time);
        layout->insertWidget(at, m_bank);
        layout->insertWidget(at + 2, m_length);
    }
    // A display only: it follows the transport and the table without taking part in them.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &TransportCaption::refresh);
    timer->start(kRefreshMs);
    if (view.bankModel())
        connect(view.bankModel(), &BankTableModel::banksReloaded, this, &TransportCaption::refresh);
    refresh();
}

void TransportCaption::refresh()
{
    const BankTableModel* banks = m_view.bankModel();
    const Transport* transport = m_view.transport();
    if (!banks || !transport || !m_bank || !m_length)
        return;
    const auto& list = banks->modelNumberArray();
    std::optional<int> row;
    if (transport->loopPlayer())
        row = static_cast<int>(transport->musicNumber());
    else
        row = banks->selectedRow();
    if (!row || *row < 0 || *row >= static_cast<int>(list.size())) {
        m_bank->clear();
        m_length->clear();
        return;
    }
    const BrumoModel& bank = list[static_cast<size_t>(*row)];
    QString length = BankTableModel::durationText(bank);
    if (transport->loopPlayer() && transport->loopPlayer()->duration() > 0.0)
        length = Transport::convertStringWithTime(static_cast<float>(transport->loopPlayer()->duration()));
    const QString bankText = bank.FolderMusicName + QStringLiteral(" ·");
    const QString lengthText = QStringLiteral("/ ") + length;
    if (m_bank->text() != bankText)
        m_bank->setText(bankText);
    if (m_length->text() != lengthText)
        m_length->setText(lengthText);
}

QString TransportCaption::text() const
{
    if (!m_bank || m_bank->text().isEmpty())
        return m_view.label()->text();
    return QStringLiteral("%1 %2 %3").arg(m_bank->text(), m_view.label()->text(), m_length->text());
}
