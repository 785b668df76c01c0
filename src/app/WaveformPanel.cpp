/*
 * Keeps the waveform of the selected bank's loop, and the playhead on it, up to date. Timer ticks,
 * selection changes and model resets all run sync(), which works out the state anew but turns to
 * the cache only when the loop's path differs from m_path. That field also decides which of the
 * cache's later answers are still wanted. Clicks arrive in seek(), which may first have to get the
 * bank loaded.
 */
#include "WaveformPanel.h"

#include "TransportControls.h"
#include "audio/LoopPlayer.h"
#include "audio/Transport.h"
#include "audio/WaveformPeaks.h"
#include "device/BankTableModel.h"
#include "firmware/UsbHID.h"
#include "ui/BankTableView.h"
#include "ui/WaveformView.h"

#include <QBoxLayout>
#include <QItemSelectionModel>
#include <cmath>

WaveformPanel::WaveformPanel(BankTableView& bankTable, const BankTableModel& banks, TransportControls& transport,
    const UsbHID& hid, QObject* parent)
    : QObject(parent)
    , m_table(bankTable)
    , m_banks(banks)
    , m_transport(transport)
    , m_hid(hid)
    , m_cache(new WaveformPeakCache(this))
{
    BankTableView* table = &m_table;
    QWidget* area = table->parentWidget();
    m_waveform = new WaveformView(area);
    // Without a box layout the waveform stays a plain child of the table's parent. If the table is
    // not directly in the layout, indexOf() gives -1 and the waveform goes in at position 0.
    if (auto* layout = area ? qobject_cast<QBoxLayout*>(area->layout()) : nullptr)
        layout->insertWidget(layout->indexOf(table) + 1, m_waveform);

    connect(m_cache, &WaveformPeakCache::ready, this,
        [this](const QString& path, std::shared_ptr<const WaveformSummary> summary, bool) {
            // An answer may come after the selection has moved on, so one for another path is
            // dropped. The view belongs to the table's parent and can be gone first; the QPointer
            // is then null.
            if (path == m_path && m_waveform)
                m_waveform->showSummary(std::move(summary));
        });
    connect(m_cache, &WaveformPeakCache::failed, this, [this](const QString& path, const QString&) {
        if (path == m_path && m_waveform)
            m_waveform->showFailed(QStringLiteral("This loop cannot be read."));
    });
    connect(m_waveform, &WaveformView::seekRequested, this, &WaveformPanel::seek);
    connect(&banks, &BankTableModel::banksReloaded, this, &WaveformPanel::rescanned);
    connect(&banks, &QAbstractItemModel::modelReset, this, &WaveformPanel::sync);
    if (QItemSelectionModel* selection = table->selectionModel())
        connect(selection, &QItemSelectionModel::selectionChanged, this, &WaveformPanel::sync);

    // The playhead follows the output's own position, finer than the once-a-second reports.
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &WaveformPanel::sync);
    m_tick.start(kIdleTickMs);
    sync();
}

WaveformPanel::~WaveformPanel() = default;

std::optional<int> WaveformPanel::shownRow() const
{
    return m_banks.selectedRow();
}

void WaveformPanel::loopWritten(
    const QString& loopPath, const WaveformFileStamp& stamp, std::shared_ptr<const WaveformSummary> peaks)
{
    // m_path stays as it is: for a path already shown, sync() asks the cache again only once that
    // field is cleared, as rescanned() does.
    m_cache->seed(loopPath, stamp, std::move(peaks));
}

void WaveformPanel::rescanned()
{
    // The loop may have changed under the same name: asked again, the cache answers from what
    // it holds when the file's size and time are the same.
    m_path.clear();
    sync();
}

void WaveformPanel::sync()
{
    if (!m_waveform)
        return;
    const std::optional<int> row = shownRow();
    const auto& list = m_banks.modelNumberArray();
    if (!row || *row < 0 || *row >= static_cast<int>(list.size())) {
        // Cancels once, when the shown loop goes away; later ticks find m_path empty.
        if (!m_path.isEmpty()) {
            m_path.clear();
            m_cache->cancel();
        }
        m_waveform->showEmpty(list.empty() ? QString() : QStringLiteral("Select a bank to see its loop."));
    } else if (const BrumoModel& bank = list[static_cast<size_t>(*row)]; !bank.musicDicInfor) {
        if (!m_path.isEmpty()) {
            m_path.clear();
            m_cache->cancel();
        }
        m_waveform->showEmpty(QStringLiteral("%1 holds no loop.").arg(bank.FolderMusicName));
    } else if (const QString path = bank.loopPath(); path != m_path) {
        // Set before the request, so that its answer passes the path check in the handlers.
        m_path = path;
        if (auto known = m_cache->cached(path))
            m_waveform->showSummary(std::move(known));
        else
            m_waveform->showLoading();
        // Asked even when a held summary was just drawn, since the file may have changed under the
        // same name.
        m_cache->request(path);
    }

    // The playhead: only on the loop that is loaded.
    const Transport* transport = m_transport.transport();
    const LoopPlayer* player = transport ? transport->loopPlayer() : nullptr;
    std::optional<double> head;
    if (player && row && transport->musicNumber() == *row && player->player()) {
        const AudioOutput* out = player->player();
        const double duration = out->duration();
        // At 3 s of a 12 s loop the head is 0.25; with a length of zero it stays unset instead of
        // dividing by it.
        if (duration > 0.0)
            head = out->position() / duration;
    }
    m_waveform->setPlayhead(head);
    const bool playing = player && player->state() == LoopPlayer::Playing;
    const int interval = playing ? kPlayingTickMs : kIdleTickMs;
    // Setting the interval restarts a running timer, so it is done only on a change, not on each
    // tick.
    if (m_tick.interval() != interval)
        m_tick.setInterval(interval);
}

void WaveformPanel::seek(double fraction)
{
    const std::optional<int> row = shownRow();
    Transport* transport = m_transport.transport();
    if (!row || !transport || m_hid.isUpdateRunning())
        return;
    if (!transport->loopPlayer() || transport->musicNumber() != *row)
        emit m_table.doubleClick(*row);
    // Fetched again because the double-click may have brought in another player. If the bank is
    // still not the loaded one, the click is dropped.
    LoopPlayer* player = transport->loopPlayer();
    if (!player || transport->musicNumber() != *row)
        return;
    // Until the first report the player does not know the length; the overview does.
    double duration = player->duration();
    if (!(duration > 0.0) && player->player())
        duration = player->player()->duration();
    if (!(duration > 0.0) && m_waveform && m_waveform->summary())
        duration = m_waveform->summary()->seconds();
    if (!(duration > 0.0))
        return;
    // A click at 0.25 on an 8 s loop seeks to 2 s.
    player->seekToTime(fraction * duration);
    // The time and the slider go there now, not at the next report a second later.
    m_transport.showSeek(fraction * duration, duration);
    sync();
}
