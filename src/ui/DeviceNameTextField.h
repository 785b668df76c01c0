#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <optional>

class NotificationCenter;
class QLabel;
class QTimer;

// The Name cell's text field. While the user edits, what each change types must be letters
// and digits and leave at most 18 characters (or no more than the name had), or it is undone
// (back to the last accepted text); the rule is then shown beside the field for a moment, so
// the person sees why their key did nothing. A name the pedal already holds is always
// editable, spaces and all (TrackNameFilter::acceptsEdit). When the edit ends the text is
// announced with "getTableViewCellName"; it is written to the pedal by whoever observes that.
// Escape announces nothing.
class DeviceNameTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit DeviceNameTextField(NotificationCenter* center, QWidget* parent = nullptr);

    // The last text accepted during the current edit; none before the first edit.
    const std::optional<QString>& modifyNameTemporary() const { return m_modifyNameTemporary; }
    bool isEditing() const { return m_editing; }

public slots:
    // Start of an edit: the shown name is the accepted text. Runs on focus-in, or on the
    // first change when the field changed without having the focus.
    void controlTextDidBeginEditing();
    // A change by the user (typing, deleting, pasting, dropping): filtered.
    void controlTextDidChange();
    // End of the edit (focus lost, Return/Enter): posts "getTableViewCellName" with the text.
    // Nothing when no edit is open, so an edit is announced once.
    void controlTextDidEndEditing();
    // Escape: the text the edit began with comes back and the edit ends without being
    // announced, so nothing is written.
    void abortEditing();

public:
    // An edit carried across a reload of the table: the editor is closed and a new one opened
    // on the same bank, which takes the edit up where it was.
    struct EditState {
        QString text;
        QString textAtBegin;
        std::optional<QString> accepted;
        int cursor = 0;
    };
    // Ends the edit without announcing it and hands over where it was; none when not editing.
    std::optional<EditState> suspendEdit();
    void resumeEdit(const EditState& state);

    // What a refused change keeps when it inserted more than one character (a paste): the
    // inserted run's letters and digits, as many as fit in 18; none when nothing of it fits or
    // the rest of the text is not allowed either.
    static std::optional<QString> keepAllowedPart(const QString& before, const QString& after, int caret);

    // What is shown beside the field when the rule undid (part of) a change.
    static const QString kRuleText;
    static constexpr int kRuleShownMs = 3000;
    // The rule's note beside the field; none until the rule has first acted.
    QWidget* ruleNote() const { return m_ruleNote; }

signals:
    // The edit ended; the same text that was posted.
    void editEnded(const QString& text);
    // The edit was given up (Escape): nothing was announced.
    void editAborted();
    // A change was undone, or cut down, by the rule.
    void ruleApplied();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    void hideEvent(QHideEvent* event) override;

private:
    void beginFrom(const QString& shown);
    void showRule();

    NotificationCenter* m_center;
    std::optional<QString> m_modifyNameTemporary;
    QString m_textAtBegin;
    // The text as last shown outside an edit (set by the table or the last edit's end): what
    // a change that arrives without a begin started from.
    QString m_idleText;
    bool m_editing = false;
    bool m_reverting = false;
    QPointer<QLabel> m_ruleNote; // a child of the field's parent, beside the field
    QTimer* m_ruleTimer = nullptr;
};
