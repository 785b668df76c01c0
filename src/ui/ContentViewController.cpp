/*
 * Builds the popover's content from its form once, in the constructor, then styles it and starts
 * the spinner. Progress goes from setProgress straight to the label, while the cancel button is
 * only handed out for others to connect. The view's parent decides who deletes it.
 */
#include "ContentViewController.h"

#include "SpinnerView.h"
#include "ui_ContentViewController.h"

#include <QPushButton>

ContentViewController::ContentViewController(QObject* parent)
    : QObject(parent)
    , m_ui(std::make_unique<Ui::ContentViewController>())
{
    m_view = new QWidget;
    m_ui->setupUi(m_view);
    m_spinner = m_ui->spinner;
    // Needs m_ui filled and m_spinner set, so it comes after setupUi.
    viewDidLoad();
}

// m_view is a QPointer: it reads null once an adopting parent has deleted the view, so nothing is
// deleted twice.
ContentViewController::~ContentViewController()
{
    // The view is ours until a popover adopts it.
    if (m_view && !m_view->parentWidget())
        delete m_view;
}

QLabel* ContentViewController::progressLabel() const
{
    return m_ui->progressLabel;
}

QPushButton* ContentViewController::cancelButton() const
{
    return m_ui->cancelButton;
}

void ContentViewController::viewDidLoad()
{
    m_spinner->setLineLength(SpinnerLineLength);
    m_spinner->setLineWidth(SpinnerLineWidth);
    m_spinner->setNumberOfLines(SpinnerLines);
    m_spinner->setInnerMargin(SpinnerInnerMargin);
    m_spinner->setColor(spinnerColor());
    m_spinner->setTurnSeconds(SpinnerTurnSeconds);
    m_spinner->startAnimation();
    // The view is drawn on the popover's dark bubble; its own texts must stand out on it.
    m_view->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 14px; }"
                                         "QPushButton { background-color: #3A284A; color: #FFFFFF;"
                                         " border: 1px solid #A39BAA; border-radius: 6px; padding: 4px 14px; }"
                                         "QPushButton:hover { border-color: #EBE338; }"
                                         "QPushButton:focus { border: 2px solid #EBE338; }")
                              .arg(textColor().name()));
    m_ui->cancelButton->setFocusPolicy(Qt::StrongFocus);
}

void ContentViewController::setProgress(int percent)
{
    // Until the first call progress() is -1; after it, 130 is stored as 100 and shown as "100%".
    m_progress = qBound(0, percent, 100);
    m_ui->progressLabel->setText(QStringLiteral("%1%").arg(m_progress));
}
