/*
 * Keeps an "All banks" box and one box per bank in step, in both directions. Ticking the upper box
 * sets the whole list through followAll, and a change in the list goes back through followBanks.
 * Each of the two silences the boxes it writes to, so that neither sets off the other.
 */
#include "BankChoiceDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

BankChoiceDialog::BankChoiceDialog(const QString& title, const QList<Bank>& banks, QWidget* parent)
    : QDialog(parent)
    , m_banks(banks)
    , m_all(new QCheckBox(QStringLiteral("All banks"), this))
{
    setObjectName(QStringLiteral("bankChoiceDialog"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    setMinimumWidth(420);
    auto* intro = new QLabel(
        QStringLiteral("Choose the banks to restore. Each bank of the backup is shown with what it puts on the "
                       "pedal and what it replaces there."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_all->setObjectName(QStringLiteral("allBanks"));
    m_all->setChecked(true);
    layout->addWidget(m_all);
    // Indented under "All banks", which they follow.
    auto* each = new QVBoxLayout;
    each->setContentsMargins(20, 0, 0, 0);
    layout->addLayout(each);
    for (const Bank& bank : banks) {
        auto* box = new QCheckBox(bank.label, this);
        box->setObjectName(bank.code);
        // Ticked before the connection is made, since followBanks uses m_ok, which is still null
        // at this point.
        box->setChecked(true);
        each->addWidget(box);
        m_boxes.append(box);
        connect(box, &QCheckBox::toggled, this, &BankChoiceDialog::followBanks);
    }
    connect(m_all, &QCheckBox::toggled, this, &BankChoiceDialog::followAll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setText(QStringLiteral("Restore"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void BankChoiceDialog::followAll(bool on)
{
    for (QCheckBox* box : m_boxes) {
        // Otherwise each box changed here would run followBanks while the list is only half set.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    m_ok->setEnabled(on || !chosen().isEmpty());
}

void BankChoiceDialog::followBanks()
{
    const QStringList now = chosen();
    {
        // Without this, clearing one box of three would untick "All banks", whose signal would run
        // followAll(false) and clear the other two.
        const QSignalBlocker quiet(m_all);
        m_all->setChecked(now.size() == m_boxes.size());
    }
    m_ok->setEnabled(!now.isEmpty());
}

// Pairs boxes and banks by index: the constructor appends one box per bank in the same order, and
// neither list changes afterwards. With the first and third of three boxes ticked, the answer is
// the codes of banks 0 and 2.
QStringList BankChoiceDialog::chosen() const
{
    QStringList codes;
    for (int i = 0; i < m_boxes.size(); ++i)
        if (m_boxes.at(i)->isChecked())
            codes.append(m_banks.at(i).code);
    return codes;
}

std::optional<QStringList> BankChoiceDialog::ask(const QString& title, const QList<Bank>& banks, QWidget* parent)
{
    BankChoiceDialog dialog(title, banks, parent);
    // Escape and Cancel both end in reject, so the caller gets no list at all rather than an empty
    // one.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.chosen();
}
