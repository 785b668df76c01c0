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
#include <cmath>

namespace {

const QString kNone = QStringLiteral("—");

// "-inf" is for scripts; the window says it with the sign a person reads.
QString shown(double db, const char* unit)
{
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
    auto* layout
        = sidebarButton->parentWidget() ? qobject_cast<QBoxLayout*>(sidebarButton->parentWidget()->layout()) : nullptr;
    m_panel = new QWidget(sidebarButton->parentWidget() ? sidebarButton->parentWidget() : &view);
    m_panel->setObjectName(QStringLiteral("levelsDetails"));
    auto* grid = new QGridLayout(m_panel);
    grid->setContentsMargins(0, 14, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    const QStringList captions = { QStringLiteral("PEAK"), QStringLiteral("LOUDNESS"), QStringLiteral("TEMPO") };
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
    grid->setColumnStretch(1, 1);
    if (layout)
        layout->insertWidget(layout->indexOf(sidebarButton) + 1, m_panel);

    BankTableModel* banks = &bankModel;
    connect(banks, &BankTableModel::banksReloaded, this, [this, banks] {
        if (banks->modelNumberArray().empty())
            m_levels->clear();
        else
            m_levels->refresh(banks->modelNumberArray());
        refresh();
    });
    connect(&table, &BankTableView::selectionProposed, this, &LevelsDetails::refresh);
    connect(m_levels, &BankLevels::changed, this, &LevelsDetails::refresh);
    connect(m_levels, &BankLevels::passFinished, this, &LevelsDetails::refresh);
    refresh();
}

void LevelsDetails::refresh()
{
    if (!m_panel || !m_peak || !m_loudness || !m_tempo)
        return;
    const BankTableModel* banks = &m_banks;
    const std::optional<int> row = banks->selectedRow();
    const BrumoModel* bank = row ? &banks->modelNumberArray().at(static_cast<size_t>(*row)) : nullptr;
    QString peak = kNone;
    QString loudness = kNone;
    QString tempo = kNone;
    QString tip;
    if (bank && bank->musicDicInfor) {
        const std::optional<BankLevels::Entry> entry = m_levels->entry(bank->FolderMusicName);
        if (!entry || entry->state == BankLevels::State::Measuring) {
            if (m_levels->isBusy())
                peak = loudness = tempo = QStringLiteral("Measuring…");
        } else if (entry->state == BankLevels::State::Known) {
            peak = shown(entry->levels.peakDbfs, "dBFS");
            loudness = shown(entry->levels.loudnessLufs, "LUFS");
            tempo = entry->levels.bpm ? QStringLiteral("%1 BPM").arg(LoopAnalysis::tempoText(entry->levels.bpm))
                                      : QStringLiteral("no beat found");
        } else {
            tip = QStringLiteral("This loop cannot be measured.");
        }
    }
    m_peak->setText(peak);
    m_loudness->setText(loudness);
    m_tempo->setText(tempo);
    m_panel->setToolTip(tip);
}

QString LevelsDetails::text() const
{
    if (!m_peak)
        return {};
    return QStringLiteral("Peak %1 · %2 · %3").arg(m_peak->text(), m_loudness->text(), m_tempo->text());
}
