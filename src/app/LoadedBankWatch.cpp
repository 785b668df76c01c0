/*
 * Compares the bank in the loop player before and after the bank table reloads, and stops the
 * transport when it differs. The model's reset signal takes the snapshot and banksReloaded uses it
 * up, so a comparison needs the two in that order.
 */
#include "LoadedBankWatch.h"

#include "audio/Transport.h"
#include "device/BankTableModel.h"
#include "platform/Logging.h"

namespace {
QByteArray audioPart(const TrackRecord& record)
{
    // Cut before the name, so nothing from kNameOffset on takes part in the comparison.
    return record.toBytes().left(static_cast<qsizetype>(TrackRecord::kNameOffset));
}
} // namespace

LoadedBankWatch::LoadedBankWatch(BankTableModel& banks, Transport& transport, QObject* parent)
    : QObject(parent)
    , m_banks(banks)
    , m_transport(transport)
{
    connect(&m_banks, &QAbstractItemModel::modelAboutToBeReset, this, &LoadedBankWatch::beforeReload);
    connect(&m_banks, &BankTableModel::banksReloaded, this, &LoadedBankWatch::afterReload);
}

std::optional<LoadedBankWatch::Snapshot> LoadedBankWatch::loadedBank() const
{
    if (!m_transport.loopPlayer())
        return std::nullopt;
    const auto& list = m_banks.modelNumberArray();
    const qint64 row = m_transport.musicNumber();
    // The transport's row may lie outside the list; then there is no bank to watch.
    if (row < 0 || row >= static_cast<qint64>(list.size()))
        return std::nullopt;
    const BrumoModel& bank = list[static_cast<size_t>(row)];
    // The name is not the loop: a rename (here or by another program) must not stop it.
    return Snapshot { bank.FolderMusicName, audioPart(bank.infor), bank.timeText() };
}

void LoadedBankWatch::beforeReload()
{
    m_before = loadedBank();
}

void LoadedBankWatch::afterReload()
{
    // Taken and cleared at once, so a snapshot serves a single reload.
    const std::optional<Snapshot> before = std::exchange(m_before, std::nullopt);
    if (!before || !m_transport.loopPlayer())
        return;
    const std::optional<int> row = m_banks.rowOfCode(before->code);
    // The code must still be at the transport's row: a bank that went from row 3 to row 4 counts
    // as replaced.
    if (row && *row == m_transport.musicNumber()) {
        const BrumoModel& now = m_banks.modelNumberArray()[static_cast<size_t>(*row)];
        // An import always writes a new record; the duration catches a loop replaced alone.
        if (audioPart(now.infor) == before->record && now.timeText() == before->time)
            return;
    }
    qCInfo(lcAudio) << "the playing bank was replaced on the pedal; playback stops:" << before->code;
    m_transport.playStop();
    emit loadedBankReplaced(before->code);
}
