/*
 * Puts the loaded loop's bank and length on either side of the time label and marks its row in the
 * table. Everything goes through refresh(), which a timer, model reloads and the transport's
 * signal call; it compares the transport with what it saw last time, so repeated calls do no harm.
 * While a player exists the loop's code and time text are noted from its row; after the player is
 * gone they are used to find the loop again. Listeners hear of a change of loop through
 * tellLoadedLoop().
 */
#include "TransportCaption.h"

#include "TransportControls.h"
#include "audio/Transport.h"
#include "device/BankTableModel.h"
#include "ui/BankTableView.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int kRefreshMs = 200;
}

TransportCaption::TransportCaption(
    QLabel& timeLabel, BankTableView& table, BankTableModel& banks, TransportControls& transport, QObject* parent)
    : QObject(parent)
    , m_time(timeLabel)
    , m_table(table)
    , m_banks(banks)
    , m_transport(transport)
{
    QLabel* time = &m_time;
    // Without a parent or a box layout this is null, and the two labels are made but not put into
    // a layout.
    auto* layout = time->parentWidget() ? qobject_cast<QBoxLayout*>(time->parentWidget()->layout()) : nullptr;
    m_bank = new QLabel(time->parentWidget());
    m_bank->setObjectName(QStringLiteral("transportBank"));
    m_length = new QLabel(time->parentWidget());
    m_length->setObjectName(QStringLiteral("transportLength"));
    if (layout) {
        const int at = layout->indexOf(time);
        layout->insertWidget(at, m_bank);
        // Inserting the bank moves the time label one place on: from index 3 it goes to 4, so the
        // length belongs at 5, which is at + 2.
        layout->insertWidget(at + 2, m_length);
    }
    // A display only: it follows the transport and the table without taking part in them.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &TransportCaption::refresh);
    timer->start(kRefreshMs);
    connect(&banks, &BankTableModel::banksReloaded, this, &TransportCaption::refresh);
    connect(&banks, &QAbstractItemModel::modelReset, this, &TransportCaption::refresh);
    // Every start, position report and stop: a loop shorter than the timer's period is seen too.
    connect(&transport, &TransportControls::shown, this, &TransportCaption::refresh);
    refresh();
}

void TransportCaption::refresh()
{
    const BankTableModel* banks = &m_banks;
    const Transport* transport = m_transport.transport();
    if (!banks || !transport || !m_bank || !m_length)
        return;
    const auto& list = banks->modelNumberArray();
    const LoopPlayer* player = transport->loopPlayer();
    const auto loadedRow = static_cast<int>(transport->musicNumber());
    // The row is checked against the current list, which may have become shorter since the loop
    // was loaded.
    if (player && loadedRow >= 0 && loadedRow < static_cast<int>(list.size())) {
        m_loadedCode = list[static_cast<size_t>(loadedRow)].FolderMusicName;
        m_loadedTime = list[static_cast<size_t>(loadedRow)].timeText();
        // A loop just loaded shows its own position at once, not the last one of the loop
        // before it (its first report may never come when it cannot be read).
        if (player != m_lastPlayer || loadedRow != m_lastRow)
            m_time.setText(
                Transport::convertStringWithTime(static_cast<float>(player->progress() * player->duration())));
    }
    // Noted also when there is no player, so the next one counts as new and sets the time label.
    m_lastPlayer = player;
    m_lastRow = loadedRow;
    // Looked up by code instead of the old row number, because a reload can move a bank to another
    // row or remove it.
    std::optional<int> row = m_loadedCode.isEmpty() ? std::nullopt : banks->rowOfCode(m_loadedCode);
    // A loop replaced since it was loaded (an import into its bank) is not the loaded one any more.
    if (row && !player && list[static_cast<size_t>(*row)].timeText() != m_loadedTime)
        row.reset();
    BankTableView* table = &m_table;
    if (!row) {
        // Forgetting the code makes this lasting: the caption stays empty until a player is seen
        // again, even if the bank comes back.
        m_loadedCode.clear();
        m_bank->clear();
        m_length->clear();
        table->setPlayingRow(-1);
        tellLoadedLoop(QString());
        return;
    }
    const BrumoModel& bank = list[static_cast<size_t>(*row)];
    const QString name = bank.infor.name().value_or(QString());
    // A loop without a name is told by its bank code alone.
    tellLoadedLoop(name.isEmpty() ? bank.FolderMusicName : QStringLiteral("%1 — %2").arg(bank.FolderMusicName, name));
    // The model's length is the fallback; a player that knows a duration above zero overrides it.
    QString length = BankTableModel::durationText(bank);
    if (player && player->duration() > 0.0)
        length = Transport::convertStringWithTime(static_cast<float>(player->duration()));
    const QString bankText = bank.FolderMusicName + QStringLiteral(" ·");
    const QString lengthText = QStringLiteral("/ ") + length;
    // Runs about five times a second, so the labels are touched only when their text differs.
    if (m_bank->text() != bankText)
        m_bank->setText(bankText);
    if (m_length->text() != lengthText)
        m_length->setText(lengthText);
    const bool playing = m_transport.pauseButtonTag() == Transport::kPlayingTag;
    // Without a player the caption stays but the row loses its mark. Any button state other than
    // the playing tag counts as paused.
    table->setPlayingRow(
        player ? *row : -1, playing ? BankTableView::PlayState::Playing : BankTableView::PlayState::Paused);
}

void TransportCaption::tellLoadedLoop(const QString& loop)
{
    // Only a real change is announced, although refresh() comes here on every pass.
    if (loop == m_loadedLoop)
        return;
    m_loadedLoop = loop;
    emit loadedLoopChanged(loop);
}

QString TransportCaption::text() const
{
    // With no loop the time stands alone; otherwise the parts read as on screen, bank with its
    // dot, time, then the slash and length.
    if (!m_bank || m_bank->text().isEmpty())
        return m_time.text();
    return QStringLiteral("%1 %2 %3").arg(m_bank->text(), m_time.text(), m_length->text());
}
