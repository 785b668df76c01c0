/*
 * Shows the selected bank's levels in a small grid and lets the tempo be corrected there. A bank
 * reload goes to BankLevels first. That reload, a proposed selection and BankLevels' own signals
 * all end in refresh(), which rewrites every value and button state from scratch. The tempo
 * actions go the other way: each takes its bank and loop from selectedLevels(), works out a tempo
 * and passes it to BankLevels::setTempo(). They never write a label themselves, so a new tempo
 * shows once refresh() runs again.
 */
#include "LevelsDetails.h"

#include "audio/LoopAnalysis.h"
#include "device/BankLevels.h"
#include "device/BankTableModel.h"
#include "ui/BankTableView.h"
#include "ui/NewBGColorButton.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <cmath>

namespace {

const QString kNone = QStringLiteral("—");

// "-inf" is for scripts; the window says it with the sign a person reads.
QString shown(double db, const char* unit)
{
    // "-inf" with "dBFS" becomes "−∞ dBFS"; any other text keeps its form, so "-14.2" with "LUFS"
    // becomes "-14.2 LUFS".
    const QString text = LoopAnalysis::levelText(db);
    const QString number = text == QLatin1String("-inf") ? QStringLiteral("−∞") : text;
    return QStringLiteral("%1 %2").arg(number, QLatin1String(unit));
}

} // namespace

LevelsDetails::LevelsDetails(
    QWidget& view, QWidget& sidebar, BankTableView& table, BankTableModel& bankModel, const QString& cacheFile)
    : QObject(&view)
    , m_banks(bankModel)
    , m_levels(new BankLevels(cacheFile, this))
{
    QWidget* sidebarButton = &sidebar;
    // Null when the sidebar has no parent, or its parent's layout is not a box layout; the panel
    // is then made all the same but inserted in no layout.
    auto* layout
        = sidebarButton->parentWidget() ? qobject_cast<QBoxLayout*>(sidebarButton->parentWidget()->layout()) : nullptr;
    m_panel = new QWidget(sidebarButton->parentWidget() ? sidebarButton->parentWidget() : &view);
    m_panel->setObjectName(QStringLiteral("levelsDetails"));
    auto* grid = new QGridLayout(m_panel);
    grid->setContentsMargins(0, 14, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    const QStringList captions = { QStringLiteral("PEAK"), QStringLiteral("LOUDNESS"), QStringLiteral("TEMPO") };
    // The position in `captions` decides which member gets the label: 0 is the peak, 1 the
    // loudness, the rest the tempo. Reordering the captions means reordering the branches below.
    for (int i = 0; i < captions.size(); ++i) {
        auto* caption = new QLabel(captions.at(i), m_panel);
        caption->setObjectName(QStringLiteral("levelsCaption"));
        caption->setStyleSheet(
            QStringLiteral("color: #A39BAA; font-size: 11px; font-weight: bold; letter-spacing: 1px;"));
        auto* value = new QLabel(kNone, m_panel);
        value->setStyleSheet(QStringLiteral("color: #E7E2EE; font-size: 13px;"));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(caption, i, 0);
        grid->addWidget(value, i, 1);
        if (i == 0) {
            value->setObjectName(QStringLiteral("levelsPeak"));
            m_peak = value;
        } else if (i == 1) {
            value->setObjectName(QStringLiteral("levelsLoudness"));
            m_loudness = value;
        } else {
            value->setObjectName(QStringLiteral("levelsTempo"));
            m_tempo = value;
        }
    }
    // The tempo's corrections, under it. Out of the Tab order: the window's keyboard order is
    // the table's and the transport's; tapping goes by the T key.
    auto* corrections = new QHBoxLayout;
    corrections->setSpacing(4);
    auto button = [this, corrections](const QString& text, const QString& name, const QString& tip) {
        auto* b = new QPushButton(text, m_panel);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral("QPushButton { color: #E7E2EE; background: #3A3442; border: none;"
                                        " border-radius: 4px; padding: 2px 5px; font-size: 12px; }"
                                        "QPushButton:pressed { background: #5A5266; }"
                                        "QPushButton:disabled { color: #6F6878; }"));
        corrections->addWidget(b);
        return b;
    };
    m_double = button(QStringLiteral("×2"), QStringLiteral("tempoDouble"), QStringLiteral("Twice the tempo"));
    m_halve = button(QStringLiteral("÷2"), QStringLiteral("tempoHalve"), QStringLiteral("Half the tempo"));
    m_tap = button(
        QStringLiteral("Tap"), QStringLiteral("tempoTap"), QStringLiteral("Tap the beat (T): the tempo of your taps"));
    corrections->addStretch(1);
    // Row 3, the first after caption rows 0 to 2, in the column of the values.
    grid->addLayout(corrections, static_cast<int>(captions.size()), 1);
    connect(m_double, &QPushButton::clicked, this, &LevelsDetails::doubleTempo);
    connect(m_halve, &QPushButton::clicked, this, &LevelsDetails::halveTempo);
    // On the press, not the click: a click comes on release, so the time the button is held down
    // would get into the measured interval.
    connect(m_tap, &QPushButton::pressed, this, &LevelsDetails::tapTempo);
    auto* tapKey = new QShortcut(QKeySequence(Qt::Key_T), &view);
    // T works wherever the focus is in the window, unless the focused widget claims the key, as a
    // text editor does. It stays active while the Tap button is disabled, so tapTempo() checks the
    // selection itself.
    tapKey->setContext(Qt::WindowShortcut);
    connect(tapKey, &QShortcut::activated, this, &LevelsDetails::tapTempo);
    // Started before any tap can arrive, since tapTempo() reads its elapsed milliseconds.
    m_clock.start();
    grid->setColumnStretch(1, 1);
    if (layout)
        layout->insertWidget(layout->indexOf(sidebarButton) + 1, m_panel);

    BankTableModel* banks = &bankModel;
    connect(banks, &BankTableModel::banksReloaded, this, [this, banks] {
        if (banks->modelNumberArray().empty())
            m_levels->clear();
        else
            m_levels->refresh(banks->modelNumberArray());
        // Called directly as well, so the panel follows the new list even if BankLevels has
        // nothing to announce.
        refresh();
    });
    connect(&table, &BankTableView::selectionProposed, this, &LevelsDetails::refresh);
    connect(m_levels, &BankLevels::changed, this, &LevelsDetails::refresh);
    connect(m_levels, &BankLevels::passFinished, this, &LevelsDetails::refresh);
    refresh();
}

// The one gate for the tempo actions: a row is selected, its bank has a loop, and that loop's
// levels are known. The result is a copy, so it stays valid while setTempo() changes the stored
// levels.
std::optional<std::pair<QString, LoopLevels>> LevelsDetails::selectedLevels() const
{
    const std::optional<int> row = m_banks.selectedRow();
    if (!row)
        return std::nullopt;
    const BrumoModel& bank = m_banks.modelNumberArray().at(static_cast<size_t>(*row));
    if (!bank.musicDicInfor)
        return std::nullopt;
    const std::optional<BankLevels::Entry> entry = m_levels->entry(bank.FolderMusicName);
    if (!entry || entry->state != BankLevels::State::Known)
        return std::nullopt;
    return std::make_pair(bank.FolderMusicName, entry->levels);
}

void LevelsDetails::refresh()
{
    // The panel belongs to the sidebar's parent widget or to the view, not to this object, so it
    // can be destroyed first; the QPointers are null from then on.
    if (!m_panel || !m_peak || !m_loudness || !m_tempo)
        return;
    const BankTableModel* banks = &m_banks;
    const std::optional<int> row = banks->selectedRow();
    const BrumoModel* bank = row ? &banks->modelNumberArray().at(static_cast<size_t>(*row)) : nullptr;
    QString peak = kNone;
    QString loudness = kNone;
    QString tempo = kNone;
    QString tip;
    QString tempoTip;
    if (bank && bank->musicDicInfor) {
        const std::optional<BankLevels::Entry> entry = m_levels->entry(bank->FolderMusicName);
        if (!entry || entry->state == BankLevels::State::Measuring) {
            // "Measuring…" only while a measurement is running. Otherwise the dash stays, so the
            // panel does not promise a value that is not on its way.
            if (m_levels->isBusy())
                peak = loudness = tempo = QStringLiteral("Measuring…");
        } else if (entry->state == BankLevels::State::Known) {
            peak = shown(entry->levels.peakDbfs, "dBFS");
            loudness = shown(entry->levels.loudnessLufs, "LUFS");
            tempo = entry->levels.bpm ? LoopAnalysis::tempoLabel(entry->levels) : QStringLiteral("no beat found");
            if (entry->levels.tempoCorrected)
                tempoTip = QStringLiteral("The tempo you set");
        } else {
            // The remaining state: the dashes stay and the reason goes in the tooltip of the whole
            // panel.
            tip = QStringLiteral("This loop cannot be measured.");
        }
    }
    m_peak->setText(peak);
    m_loudness->setText(loudness);
    m_tempo->setText(tempo);
    m_tempo->setToolTip(tempoTip);
    m_panel->setToolTip(tip);
    const auto selected = selectedLevels();
    const bool hasTempo = selected && selected->second.bpm;
    // The same calculation as in doubleTempo(), so the button is on only when there is a result to
    // set. `hasTempo` comes first because it guards the dereference of the selection and its
    // tempo.
    m_double->setEnabled(hasTempo && LoopTempo::doubled(*selected->second.bpm, selected->second.seconds()));
    m_halve->setEnabled(hasTempo && LoopTempo::halved(*selected->second.bpm, selected->second.seconds()));
    // Tap needs no tempo to start from: a loop that reads "no beat found" can get one this way.
    m_tap->setEnabled(selected.has_value());
}

void LevelsDetails::doubleTempo()
{
    const auto selected = selectedLevels();
    if (!selected || !selected->second.bpm)
        return;
    // Without a result from doubled() the tempo stays as it is.
    if (const auto tempo = LoopTempo::doubled(*selected->second.bpm, selected->second.seconds()))
        m_levels->setTempo(selected->first, tempo);
}

void LevelsDetails::halveTempo()
{
    const auto selected = selectedLevels();
    if (!selected || !selected->second.bpm)
        return;
    if (const auto tempo = LoopTempo::halved(*selected->second.bpm, selected->second.seconds()))
        m_levels->setTempo(selected->first, tempo);
}

void LevelsDetails::tapTempo()
{
    const auto selected = selectedLevels();
    if (!selected)
        return;
    // Taps count for one bank: another one selected starts a new count.
    if (selected->first != m_tapBank) {
        // Compared by bank code, so a reload that leaves the same bank selected does not break off
        // the count.
        m_taps.reset();
        m_tapBank = selected->first;
    }
    // The tap is counted before the range is tested, so one that sets nothing still takes part in
    // the count. Taps 500 ms apart mean 60000 / 500 = 120 BPM, which is then fitted to the loop's
    // length.
    const std::optional<double> tapped = m_taps.tap(m_clock.elapsed());
    if (!tapped || *tapped < LoopTempo::kMinBpm || *tapped > LoopTempo::kMaxBpm)
        return;
    m_levels->setTempo(selected->first, LoopTempo::fitted(*tapped, selected->second.seconds()));
}

QString LevelsDetails::text() const
{
    if (!m_peak)
        return {};
    // Read back from the labels, so it says what the last refresh() showed; with no bank selected
    // that is "Peak — · — · —".
    return QStringLiteral("Peak %1 · %2 · %3").arg(m_peak->text(), m_loudness->text(), m_tempo->text());
}
