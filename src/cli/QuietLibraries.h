#pragma once

namespace cli {

// brumoctl's stderr carries our messages only. The decoders under libsndfile (mpg123 among
// them) print their own warnings straight to the process's stderr, with no switch to turn them
// off through libsndfile. While this object lives, file descriptor 2 points at /dev/null; our
// messages (cli::err), the Qt log and sanitizer reports go to the real stderr, kept aside.
class QuietLibraries {
public:
    QuietLibraries();
    ~QuietLibraries();
    QuietLibraries(const QuietLibraries&) = delete;
    QuietLibraries& operator=(const QuietLibraries&) = delete;
};

// Where our own messages go: the real stderr, also while QuietLibraries is active.
int messageFd();

} // namespace cli
