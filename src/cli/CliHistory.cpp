// The history's binding for a run of brumoctl, compiled into each module whose commands touch
// the banks (see Cli.h: the binding is the module's own, as its copy of the floors is).
#include "Cli.h"
#include "device/HistoryRecorder.h"
#include "library/BankHistory.h"

#include <QSettings>

namespace cli {

std::optional<QString> resolveVolume(Context& ctx)
{
    const std::optional<QString> root = findVolume(ctx);
    if (!root)
        return root;
    // Every bank change of this run goes into the pedal's history (the doors look the binding
    // up by the volume); the binding lasts as long as the process.
    QSettings settings;
    const BankHistory history(historyRoot(), BankHistory::pedalIdFor(QString(), ctx.volumeUuid, *root), *root);
    HistoryRecorder::bind(*root, history.binding(BankHistory::enabled(settings), BankHistory::maxBytes(settings)));
    return root;
}

QString historyRoot()
{
    return BankHistory::defaultRoot();
}

QString pedalId(const Context& ctx, const QString& root)
{
    if (const auto bound = HistoryRecorder::bindingFor(root))
        return bound->pedalId;
    return BankHistory::pedalIdFor(QString(), ctx.volumeUuid, root);
}

} // namespace cli
