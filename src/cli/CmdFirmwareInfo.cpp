// brumoctl firmware info: the pedal's firmware version and serial number.
#include "CliHid.h"

namespace {

// Asks the connected pedal for its hardware information over HID and prints the answer as two
// tab-separated lines. The answer comes through signals: the handlers fill info or refused, and
// waitFor holds the command until one of them is set or this limit runs out.
constexpr int kAnswerTimeoutMs = 5000;

int runFirmwareInfo(cli::Context& ctx)
{
    if (!ctx.args.isEmpty())
        return cli::usage(QStringLiteral("firmware info takes no arguments"));
    auto hid = cli::connectPedalHid(ctx);
    if (!hid)
        return cli::Failed;
    std::optional<FirmwareFrames::HardwareInfo> info;
    bool refused = false;
    // Both handlers are connected before the query is sent, so a signal raised during the call
    // itself is not missed.
    QObject::connect(hid->exchange.get(), &FirmwareExchange::hardwareInformation, hid->exchange.get(),
        [&info](const FirmwareFrames::HardwareInfo& i) { info = i; });
    QObject::connect(
        hid->exchange.get(), &FirmwareExchange::sendRefused, hid->exchange.get(), [&refused] { refused = true; });
    hid->exchange->queryHardwareCommand();
    cli::waitFor([&] { return info.has_value() || refused; }, kAnswerTimeoutMs);
    if (refused) {
        cli::err(QStringLiteral("Please reconnect the device and try again."));
        return cli::Failed;
    }
    // Neither an answer nor a refusal came within the 5000 ms.
    if (!info) {
        cli::err(QStringLiteral("Your Brumo+ did not send its firmware version and serial number."));
        return cli::Failed;
    }
    // A version byte that is no character on its own leaves the version empty.
    cli::out(QStringLiteral("firmware\t%1").arg(info->firmwareString.value_or(QString())));
    cli::out(QStringLiteral("serial\t%1").arg(info->SelialNoString));
    return cli::Ok;
}

const cli::Registrar registrar({ QStringLiteral("firmware info"), QStringLiteral("firmware info"),
    QStringLiteral("the pedal's firmware version and serial"), runFirmwareInfo });

} // namespace
