#pragma once

#include "audio/LevelMeter.h"
#include "audio/LoopTempo.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <optional>
#include <utility>

class BankLevels;
class BankTableModel;
class BankTableView;
class QLabel;
class QWidget;

// The selected bank's peak, loudness and tempo, under the Import and Export buttons. The
// levels of every loop are measured in the background after each scan (BankLevels); this only
// shows the selected bank's, "Measuring…" until they are known and "—" where there are none.
//
// The tempo reads "4 bars · 75 BPM" and the person corrects it where it is shown: ×2 and ÷2,
// and Tap (the button or the T key) counts the taps' mean interval, fitted to whole bars of the
// loop; a pause of two seconds starts a new count. The correction is BankLevels' (kept with the
// loop's levels in the shared cache); this only asks for it.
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
    QPushButton* doubleButton() const { return m_double; }
    QPushButton* halveButton() const { return m_halve; }
    QPushButton* tapButton() const { return m_tap; }
    // The three values as a person reads them, "Peak -0.3 dBFS · -14.2 LUFS · 120.0 BPM".
    QString text() const;

public slots:
    void refresh();
    // The selected bank's tempo twice or half as fast; one tap of tap tempo.
    void doubleTempo();
    void halveTempo();
    void tapTempo();

private:
    // The selected bank's code and known levels; none when it has no measured loop.
    std::optional<std::pair<QString, LoopLevels>> selectedLevels() const;

    const BankTableModel& m_banks;
    BankLevels* m_levels = nullptr;
    QPointer<QWidget> m_panel;
    QPointer<QLabel> m_peak;
    QPointer<QLabel> m_loudness;
    QPointer<QLabel> m_tempo;
    QPointer<QPushButton> m_double;
    QPointer<QPushButton> m_halve;
    QPointer<QPushButton> m_tap;
    LoopTempo::TapTempo m_taps;
    QString m_tapBank; // the bank the taps so far were for
    QElapsedTimer m_clock;
};
