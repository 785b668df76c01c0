// Runs a harness once on every input it is given (files, or folders of them), as libFuzzer does
// with -runs=0, but built by the test build's compiler and under its sanitizers: the seeds and
// the corpus the fuzz runs kept stay checked by ctest without building the harness twice.
//   fuzz_replay_NAME PATH...
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    QStringList inputs;
    for (int i = 1; i < argc; ++i) {
        const QString path = QFile::decodeName(argv[i]);
        const QFileInfo info(path);
        if (info.isDir()) {
            QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                inputs << it.next();
        } else if (info.isFile()) {
            inputs << path;
        }
    }
    // No input at all is a broken setup (the seeds were not made), not a pass.
    if (inputs.isEmpty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    inputs.sort();
    for (const QString& path : inputs) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 2;
        }
        const QByteArray bytes = f.readAll();
        // An input that breaks an invariant aborts here; the name says which one it was.
        std::fprintf(stderr, "%s\n", qPrintable(path));
        LLVMFuzzerTestOneInput(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    }
    std::printf("replayed %lld inputs\n", static_cast<long long>(inputs.size()));
    return 0;
}
