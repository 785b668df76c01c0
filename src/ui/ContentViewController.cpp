#include "ContentViewController.h"

#include "SpinnerView.h"
#include "ui_ContentViewController.h"

ContentViewController::ContentViewController(QObject* parent)
    : QObject(parent)
    , m_ui(std::make_unique<Ui::ContentViewController>())
{
    m_view = new QWidget;
    m_ui->setupUi(m_view);
    m_spinner = m_ui->spinner;
    viewDidLoad();
}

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

void ContentViewController::viewDidLoad()
{
    m_spinner->setLineLength(SpinnerLineLength);
    m_spinner->setLineWidth(SpinnerLineWidth);
    m_spinner->setNumberOfLines(SpinnerLines);
    m_spinner->setInnerMargin(SpinnerInnerMargin);
    m_spinner->setColor(QColor::fromRgbF(0.5, 0.0, 0.5));
    m_spinner->setTurnSeconds(SpinnerTurnSeconds);
    m_spinner->startAnimation();
}

void ContentViewController::setProgress(int percent)
{
    m_progress = qBound(0, percent, 100);
    m_ui->progressLabel->setText(QStringLiteral("%1%").arg(m_progress));
}
