/*
 * Shows the history settings in a dialog and writes them back on OK. The constructor reads the
 * settings through BankHistory, splits the byte limit into a value and unit with shownSize(), and
 * wires the controls; store() joins them again with bytesOf(). Between those two points edits live
 * only in the widgets, which is why Cancel has nothing to undo. Clearing the history runs the
 * given callback at once and does not depend on OK.
 */
#include "PreferencesDialog.h"

#include "library/BankHistory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr qint64 kMiB = 1024LL * 1024;
constexpr qint64 kGiB = 1024LL * kMiB;
// A loop of the pedal is a few MB at most a minute; less than this keeps barely one change.
constexpr int kMinMB = 100;
} // namespace

// Exact multiples of a GB are shown in GB, the rest in MB rounded to the nearest: 2048 MB gives 2
// GB, while 1536 MB stays 1536 MB. Results are held to the spin box's limits, so a stored 10 MB is
// shown as 100 MB and nothing exceeds 1024 GB.
std::pair<int, PreferencesDialog::Unit> PreferencesDialog::shownSize(qint64 bytes)
{
    if (bytes >= kGiB && bytes % kGiB == 0)
        return { static_cast<int>(std::min<qint64>(bytes / kGiB, 1024)), GB };
    return { static_cast<int>(std::clamp<qint64>((bytes + kMiB / 2) / kMiB, kMinMB, 1024 * 1024)), MB };
}

qint64 PreferencesDialog::bytesOf(int value, Unit unit)
{
    // Widened before multiplying, because 1024 GB is far beyond what an int holds.
    return static_cast<qint64>(value) * (unit == GB ? kGiB : kMiB);
}

PreferencesDialog::PreferencesDialog(QSettings& settings, std::function<bool()> clear, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_keep(new QCheckBox(QStringLiteral("&Keep a history of replaced loops"), this))
    , m_size(new QSpinBox(this))
    , m_unit(new QComboBox(this))
    , m_clear(new QPushButton(QStringLiteral("C&lear History…"), this))
{
    setObjectName(QStringLiteral("preferencesDialog"));
    setWindowTitle(QStringLiteral("Preferences"));
    m_keep->setObjectName(QStringLiteral("historyEnabled"));
    m_size->setObjectName(QStringLiteral("historyMaxSize"));
    m_unit->setObjectName(QStringLiteral("historyMaxUnit"));
    m_clear->setObjectName(QStringLiteral("clearHistory"));
    // The order must match the Unit enum, since the combo box index is used as a Unit here and in
    // store().
    m_unit->addItems({ QStringLiteral("MB"), QStringLiteral("GB") });
    m_keep->setToolTip(QStringLiteral("Before Brumo replaces a loop on the pedal it keeps a copy on this computer, "
                                      "so Edit → Undo and the History can bring it back."));

    m_keep->setChecked(BankHistory::enabled(settings));
    // Unit, range and value are filled in before the unit handler is connected, so showing the
    // stored size converts nothing.
    const auto [value, unit] = shownSize(BankHistory::maxBytes(settings));
    m_unit->setCurrentIndex(unit);
    // The range comes before the value, because a spin box forces a value into the range it has at
    // that moment.
    m_size->setRange(unit == GB ? 1 : kMinMB, unit == GB ? 1024 : 1024 * 1024);
    m_size->setValue(value);
    // The range follows the unit, and the size keeps its meaning as the unit changes.
    connect(m_unit, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index has already changed while the number still counts in the previous unit, so it
        // is read with the opposite one, and before the new range can clip it.
        const qint64 bytes = bytesOf(m_size->value(), index == GB ? MB : GB);
        m_size->setRange(index == GB ? 1 : kMinMB, index == GB ? 1024 : 1024 * 1024);
        // Going to GB rounds down but never below 1: 1536 MB becomes 1 GB, and switching back then
        // gives 1024 MB. 500 MB becomes 1 GB.
        m_size->setValue(static_cast<int>(index == GB ? std::max<qint64>(1, bytes / kGiB) : bytes / kMiB));
    });
    auto followKeep = [this] {
        m_size->setEnabled(m_keep->isChecked());
        m_unit->setEnabled(m_keep->isChecked());
    };
    connect(m_keep, &QCheckBox::toggled, this, followKeep);
    // Called once by hand, as toggled() fires only on a change and would miss a box that starts
    // unchecked.
    followKeep();
    connect(m_clear, &QPushButton::clicked, this, [this, clear = std::move(clear)] {
        // Calling an empty std::function throws, so an owner that passes none gets a button that
        // does nothing.
        if (clear)
            clear();
    });

    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_size);
    sizeRow->addWidget(m_unit);
    sizeRow->addStretch();
    auto* form = new QFormLayout;
    form->addRow(m_keep);
    auto* sizeLabel = new QLabel(QStringLiteral("&At most:"), this);
    sizeLabel->setBuddy(m_size);
    form->addRow(sizeLabel, sizeRow);
    form->addRow(m_clear);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Stored before accept(), so whoever reacts to the closed dialog already reads the new
        // settings.
        store();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void PreferencesDialog::store()
{
    m_settings.setValue(BankHistory::kEnabledKey, m_keep->isChecked());
    // The limit is written even when the history is switched off, so it is there again when it is
    // switched on.
    m_settings.setValue(BankHistory::kMaxBytesKey, bytesOf(m_size->value(), static_cast<Unit>(m_unit->currentIndex())));
    m_settings.sync();
    emit stored();
}
