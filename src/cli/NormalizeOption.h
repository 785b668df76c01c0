#pragma once

#include <QStringList>
#include <optional>

namespace cli {

// import's "--normalize LUFS" (also "--normalize=LUFS"), wherever it stands among the command's
// arguments: taken out of `args` into `target`. A usage message and false when its value is
// missing, not a number or outside the targets a normalising import accepts.
bool takeNormalizeOption(QStringList& args, std::optional<double>& target);

} // namespace cli
