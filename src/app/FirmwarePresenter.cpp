#include "FirmwarePresenter.h"

#include "device/ConnectionState.h"
#include "platform/Logging.h"
#include "platform/NullHidLink.h"
#include "platform/XYAlert.h"

#include <QAbstractButton>

FirmwarePresenter::FirmwarePresenter(Wiring wiring, QObject* parent)
    : QObject(parent)
    , m_wiring(std::move(wiring))
{
    Q_ASSERT(m_wiring.state && m_wiring.dialogs);
    HidLink* link = m_wiring.link;
    if (!link) {
        m_ownLink = std::make_unique<NullHidLink>();
        link = m_ownLink.get();
    }
    m_hid = std::make_unique<UsbHID>(*link, *m_wiring.state, *m_wiring.dialogs, m_wiring.center);
    m_hid->setDelegateHid(this);
}

FirmwarePresenter::~FirmwarePresenter()
{
    m_hid->setDelegateHid(nullptr);
}

void FirmwarePresenter::connectButton(QAbstractButton* upgradeButton)
{
    connect(upgradeButton, &QAbstractButton::clicked, this, &FirmwarePresenter::UpgradeButtonAction);
}

void FirmwarePresenter::UpgradeButtonAction()
{
    // Only the volume is asked for: without the HID interface the file is still checked and
    // its start command goes nowhere.
    if (!m_wiring.state->DidDconnectVolume()) {
        XYAlert(*m_wiring.dialogs).setNameTitle(QString(), QStringLiteral("Please connect your Brumo+."));
        return;
    }
    if (m_wiring.stopPlayback)
        m_wiring.stopPlayback();
    m_hid->EraseFirmWare();
}

void FirmwarePresenter::usbhidDidMatch()
{
    // An interface that may not be opened would answer the unasked query with an error box at
    // every plug-in; the log already says what permission is missing.
    if (!m_hid->currentOpenError().isEmpty()) {
        qCInfo(lcHid) << "no hardware query: the pedal's HID interface cannot be opened";
        return;
    }
    m_hid->queryHardwareCommand();
}
