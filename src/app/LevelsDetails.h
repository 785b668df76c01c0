#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class BankLevels;
class BankTableModel;
class BankTableView;
class QLabel;
class QWidget;

// The selected bank's peak, loudness and tempo, under the Import and Export buttons. The
// levels of every loop are measured in the background after each scan (BankLevels); this only
// shows the selected bank's, "Measuring…" until they are known and "—" where there are none.
class LevelsDetails : public QObject {
    Q_OBJECT
public:
    // `cacheFile`: the levels cache on disk, shared with brumoctl; empty keeps it in memory.
    // The panel goes under `sidebarButton` in its layout (on `view` where it has none).
    LevelsDetails(
        QWidget& view, QWidget& sidebarButton, BankTableView& table, BankTableModel& banks, const QString& cacheFile);

    BankLevels* levels() const { return m_levels; }
    QWidget* panel() const { return m_panel; }
    QLabel* peakValue() const { return m_peak; }
    QLabel* loudnessValue() const { return m_loudness; }
    QLabel* tempoValue() const { return m_tempo; }
    // The three values as a person reads them, "Peak -0.3 dBFS · -14.2 LUFS · 120.0 BPM".
    QString text() const;

public slots:
    void refresh();

private:
    const BankTableModel& m_banks;
    BankLevels* m_levels = nullptr;
    QPointer<QWidget> m_panel;
    QPointer<QLabel> m_peak;
    QPointer<QLabel> m_loudness;
    QPointer<QLabel> m_tempo;
};
