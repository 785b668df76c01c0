#pragma once

#include "audio/AudioConverter.h"
#include "audio/LoopShape.h"
#include "platform/AudioOutput.h"
#include "platform/BackgroundJob.h"
#include "platform/NotificationCenter.h"
#include "ui/LoopSelectionView.h"

#include <QDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class LoopPlayer;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TimeSpinBox;

// The loop editor: a file chosen for import, shaped before it goes into the bank. It shows the
// file's overview with the start and end of the loop, snaps them to rising zero crossings, fits
// the end to a number of bars at the file's tempo, stretches to a tempo, plays the selection as
// the pedal will loop it, and hands the result to the window's import.
//
// Every decision about frames is LoopShape's (the same core `brumoctl import --start --end
// --bars --stretch-to` settles its shape with): the editor only shows a Selection and forwards
// what the person does to it. What it hands over is the Selection's checked Shape, so the loop
// written is the one `brumoctl` would write for the same choices.
//
// Work that reads the whole file runs on worker threads: the overview first (a placeholder
// meanwhile), then the tempo, and the preview's conversion when Play is pressed. Closing the
// editor stops them (the tempo's answer is only dropped); nothing is imported unless Import hands the loop over and the
// import starts. Escape is Cancel.
class LoopEditor : public QDialog {
    Q_OBJECT
public:
    // Starts the import of `path` shaped as `shape` says; false when it did not start (the
    // person answered Cancel to the Replace question, or was told why not). The editor closes
    // only once it has started.
    using ImportShaped = std::function<bool(const QString& path, const AudioConverter::Shape& shape)>;

    // A handle moved by Left/Right.
    static constexpr double kKeyStepSeconds = 0.010;
    static constexpr int kMaxKeySteps = 4;
    static constexpr int kDefaultBars = 4;

    // `selection`: the file, opened (LoopShape::Selection::open); `bankCode` names the bank the
    // loop goes into; `outputs` makes the preview's sound output.
    LoopEditor(const QString& path, LoopShape::Selection selection, const QString& bankCode, AudioOutputFactory outputs,
        ImportShaped import, QWidget* parent = nullptr);
    ~LoopEditor() override;

    const QString& path() const { return m_path; }
    const LoopShape::Selection& selection() const { return m_selection; }
    LoopSelectionView* waveform() const { return m_view; }
    TimeSpinBox* startBox() const { return m_startBox; }
    TimeSpinBox* endBox() const { return m_endBox; }
    QCheckBox* snapBox() const { return m_snap; }
    QSpinBox* fadeBox() const { return m_fade; }
    QDoubleSpinBox* tempoBox() const { return m_tempo; }
    QSpinBox* beatsPerBarBox() const { return m_beatsPerBar; }
    QSpinBox* barsBox() const { return m_bars; }
    QPushButton* fitButton() const { return m_fit; }
    QLineEdit* stretchBox() const { return m_stretchTo; }
    QComboBox* engineBox() const { return m_engine; }
    QPushButton* playButton() const { return m_play; }
    QCheckBox* repeatBox() const { return m_repeat; }
    QPushButton* importButton() const { return m_import; }
    // Why Import is off (empty while it is on), and what the last refused action was.
    QString importBlockedReason() const;
    QString note() const;
    QString lengthText() const;

    // The tempo the editor goes by: typed, or detected; none until one is known.
    std::optional<double> tempo() const;
    // The tempo detection has ended (with a tempo or without one).
    bool tempoSettled() const { return m_tempoSettled; }
    // The shape Import would hand over; none, with the reason shown, when it cannot be.
    std::optional<AudioConverter::Shape> shape() const;

    // The preview's player while one exists (tests listen to its output).
    LoopPlayer* player() const { return m_player; }
    bool isPreparing() const { return m_preview.isRunning(); }
    bool isPlaying() const { return m_playing; }

public slots:
    // Play or stop the selection, as the pedal loops it (Space).
    void togglePlay();
    // The Import button.
    void importSelection();

signals:
    // The overview is drawn (or its failure said); the tempo is known or known to be unknown.
    void overviewReady();
    void tempoReady();
    // The preview has started to play.
    void previewStarted();

private:
    using Handle = LoopSelectionView::Handle;

    void buildForm(const QString& bankCode);
    void startOverview();
    void startTempo();
    void tempoHeard(std::optional<double> bpm);
    void moveHandle(Handle handle, qint64 frame);
    void step(Handle handle, int direction, bool beat);
    void fitToBars();
    // Applies the fade, stretch and engine to the selection and shows everything as it is.
    void refresh();
    void startPreview(const QString& file);
    void stopPreview();
    void showPlayhead();
    void tell(const QString& text);

    QString m_path;
    LoopShape::Selection m_selection;
    AudioOutputFactory m_outputs;
    ImportShaped m_importShaped;

    LoopSelectionView* m_view = nullptr;
    TimeSpinBox* m_startBox = nullptr;
    TimeSpinBox* m_endBox = nullptr;
    QRadioButton* m_keysStart = nullptr;
    QRadioButton* m_keysEnd = nullptr;
    QLabel* m_length = nullptr;
    QCheckBox* m_snap = nullptr;
    QSpinBox* m_fade = nullptr;
    QDoubleSpinBox* m_tempo = nullptr;
    QLabel* m_tempoState = nullptr;
    QSpinBox* m_beatsPerBar = nullptr;
    QSpinBox* m_bars = nullptr;
    QPushButton* m_fit = nullptr;
    QLineEdit* m_stretchTo = nullptr;
    QComboBox* m_engine = nullptr;
    QPushButton* m_play = nullptr;
    QCheckBox* m_repeat = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_reason = nullptr;
    QPushButton* m_import = nullptr;

    bool m_tempoSettled = false;
    bool m_tempoTyped = false;
    std::optional<AudioConverter::Shape> m_shape;
    QString m_blocked;

    // The preview: its own notification centre, so its reports never reach the window's
    // transport; the converted selection in a folder of its own; what it was converted from.
    NotificationCenter m_previewCenter;
    LoopPlayer* m_player = nullptr;
    QTemporaryDir m_previewDir;
    std::optional<AudioConverter::Shape> m_previewShape;
    quint64 m_previewSerial = 0;
    bool m_playing = false;
    QTimer m_playhead;

    // Last: stopped and waited for first, while everything their work reads is still there.
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    BackgroundJob m_overview { 1 };
    BackgroundJob m_preview { 100 };
};
