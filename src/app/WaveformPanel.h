#pragma once

#include "ui/WaveformView.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class BankTableModel;
class BankTableView;
class TransportControls;
class UsbHID;
class WaveformPeakCache;
struct WaveformFileStamp;
struct WaveformSummary;

// The overview under the bank table: the selected bank's loop, computed in the background
// (WaveformPeakCache) and kept across rescans while its file stays the same, with the playhead
// of the transport when that bank is the one loaded. A click on it seeks there with the
// transport's own seek; on a bank that is not loaded it first starts it, as a double-click on
// its row would.
class WaveformPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int kPlayingTickMs = 33;
    static constexpr int kIdleTickMs = 250;

    // The overview goes under `table` in its layout; no seek while `hid` updates the firmware.
    WaveformPanel(BankTableView& table, const BankTableModel& banks, TransportControls& transport, const UsbHID& hid,
        QObject* parent);
    ~WaveformPanel() override;

    WaveformView* waveform() const { return m_waveform; }
    WaveformPeakCache& cache() const { return *m_cache; }

public slots:
    // Follows the selection, the bank list and the transport now (its timer does this too).
    void sync();
    // An import wrote `loopPath` and summarised it as it went (TrackTransfer::loopWritten):
    // the overview of the new loop is drawn from that, not read again from the pedal.
    void loopWritten(
        const QString& loopPath, const WaveformFileStamp& stamp, std::shared_ptr<const WaveformSummary> peaks);

private:
    void seek(double fraction);
    void rescanned();
    std::optional<int> shownRow() const;

    BankTableView& m_table;
    const BankTableModel& m_banks;
    TransportControls& m_transport;
    const UsbHID& m_hid;
    QPointer<WaveformView> m_waveform;
    WaveformPeakCache* m_cache;
    QString m_path; // the loop shown or asked for; empty when none
    QTimer m_tick;
};
