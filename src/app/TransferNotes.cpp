/*
 * Shows a label at the foot of the bank table that hides itself after a few seconds. When a
 * transfer asks for its popover, remember() copies the direction, path and bank; the finished and
 * cancelled handlers word their note from that copy, not from a selection that may have moved
 * since. Both tell() and finished() end in show(), which expects HTML, so plain text has to be
 * escaped before it gets there. A failed transfer gives no note here.
 */
#include "TransferNotes.h"

#include "device/BankTableModel.h"
#include "platform/UrlOpener.h"
#include "transfer/TrackTransfer.h"
#include "ui/BankTableView.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <algorithm>

TransferNotes::TransferNotes(
    BankTableView& table, const BankTableModel& banks, TrackTransfer* transfer, QObject* parent, UrlOpener* urls)
    : QObject(parent)
    , m_table(table)
    , m_banks(banks)
    , m_transfer(transfer)
    , m_urls(urls)
    , m_hide(new QTimer(this))
{
    m_hide->setSingleShot(true);
    connect(m_hide, &QTimer::timeout, this, [this] {
        // The label is a child of the table and can be destroyed before this timer fires.
        if (m_note)
            m_note->hide();
    });
    if (transfer) {
        // What the user chose is fixed when the popover is asked for; the note tells of it.
        connect(transfer, &TrackTransfer::presentPopover, this, &TransferNotes::remember);
        connect(transfer, &TrackTransfer::finished, this, &TransferNotes::finished);
        connect(transfer, &TrackTransfer::cancelled, this, [this] {
            const QString bank = m_bank.isEmpty() ? QStringLiteral("The bank") : m_bank;
            if (m_isImport)
                tell(QStringLiteral("Import cancelled \u2014 %1 was not changed.").arg(bank));
            else
                tell(QStringLiteral("Export cancelled \u2014 nothing was written."));
        });
    }
}

void TransferNotes::remember()
{
    const TrackTransfer* transfer = m_transfer.data();
    const BankTableModel* banks = &m_banks;
    // A value of 1 is an import; any other value is treated as an export.
    m_isImport = transfer->exportOrImport() == 1;
    m_path = transfer->audioURLPath().value_or(QString());
    // Cleared first, so that with nothing selected the note does not name the bank of an earlier
    // transfer.
    m_bank.clear();
    // An import names the model's chosen bank and falls back to the selected row when there is
    // none; an export goes by the selected row alone.
    if (m_isImport && banks->selectModel())
        m_bank = banks->selectModel()->FolderMusicName;
    else if (const std::optional<int> row = banks->selectedRow())
        m_bank = banks->modelNumberArray()[static_cast<size_t>(*row)].FolderMusicName;
}

void TransferNotes::finished(bool succeeded)
{
    if (!succeeded || m_path.isEmpty())
        return;
    const QFileInfo file(m_path);
    if (m_isImport) {
        // File and bank names are escaped because the label reads rich text: a loop called "A<b>"
        // would otherwise lose part of its name. Both go into one arg() call, so a "%2" inside a
        // file name is not taken for a placeholder. Only the last suffix is dropped:
        // "Night.Loop.wav" reads "Night.Loop".
        QString note = QStringLiteral("Imported ‘%1’ into %2")
                           .arg(file.completeBaseName().toHtmlEscaped(), m_bank.toHtmlEscaped());
        // The level a normalising import reached, and why when it is not the one asked for.
        if (m_transfer && !m_transfer->normalisedNote().isEmpty())
            note += QStringLiteral(" \u00b7 ") + m_transfer->normalisedNote().toHtmlEscaped();
        show(note);
    } else {
        const QString folder = QUrl::fromLocalFile(file.absolutePath()).toString();
        show(QStringLiteral("Exported %1 to ‘%2’ · <a href=\"%3\" style=\"color:#4B1A66\">Open folder</a>")
                 .arg(m_bank.toHtmlEscaped(), file.fileName().toHtmlEscaped(), folder.toHtmlEscaped()));
    }
}

void TransferNotes::tell(const QString& text)
{
    show(text.toHtmlEscaped());
}

void TransferNotes::show(const QString& html)
{
    // Made on first use and kept for later notes; a new one is made only if the old one was
    // destroyed.
    if (!m_note) {
        m_note = new QLabel(&m_table);
        m_note->setObjectName(QStringLiteral("transferNote"));
        m_note->setTextFormat(Qt::RichText);
        m_note->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        m_note->setFocusPolicy(Qt::NoFocus);
        // A long note wraps inside the table rather than being cut at its edges.
        m_note->setWordWrap(true);
        connect(m_note, &QLabel::linkActivated, this, [this](const QString& link) {
            if (m_urls)
                m_urls->openUrl(QUrl(link));
            else
                QDesktopServices::openUrl(QUrl(link));
        });
    }
    // The text goes in before place(), which measures the label by it.
    m_note->setText(html);
    place();
    m_note->show();
    m_note->raise();
    // Starting a running timer begins it anew, so a note that replaces another gets its full time.
    m_hide->start(kShownMs);
}

void TransferNotes::place()
{
    // Bottom centre of the bank table, clear of its edge.
    const QWidget* table = &m_table;
    // A table 600 px wide leaves 600 - 2 * 12 = 576 px; the floor of 80 keeps a usable width in a
    // very narrow one.
    const int room = std::max(80, table->width() - 2 * kMargin);
    // One line when it fits; otherwise the note takes the table's width and wraps.
    m_note->setWordWrap(false);
    // Measured with wrapping off, because a wrapping label may suggest a narrower, taller shape
    // even when one line would fit.
    QSize size = m_note->sizeHint();
    m_note->setWordWrap(true);
    // With 576 px of room, a 700 px line becomes a 576 px block as high as its wrapped text needs.
    if (size.width() > room)
        size = QSize(room, m_note->heightForWidth(room));
    m_note->setGeometry(
        (table->width() - size.width()) / 2, table->height() - size.height() - kMargin, size.width(), size.height());
}
