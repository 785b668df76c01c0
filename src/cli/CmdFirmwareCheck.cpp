// brumoctl firmware check FILE: the image checks of an update, without a pedal.
#include "Cli.h"
#include "firmware/FirmwareImage.h"
#include "platform/Logging.h"

namespace {

// Takes exactly one FILE, lets FirmwareImage::load judge it and turns the verdict into an exit
// code; a verdict other than Compatible goes out as messages, headline before detail, leaving
// "compatible" as the one line of real output.
int runFirmwareCheck(cli::Context& ctx)
{
    if (ctx.args.size() != 1)
        return cli::usage(QStringLiteral("firmware check takes one FILE"));
    const FirmwareImage::Result image = FirmwareImage::load(ctx.args.first());
    if (image.verdict != FirmwareImage::Verdict::Compatible) {
        cli::err(image.headline);
        cli::err(image.detail);
        return cli::Failed;
    }
    cli::out(QStringLiteral("compatible"));
    return cli::Ok;
}

const cli::Registrar registrar({ QStringLiteral("firmware check"), QStringLiteral("firmware check FILE"),
    QStringLiteral("checks a firmware image"), runFirmwareCheck });

} // namespace
