#pragma once

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <optional>

// A PulseAudio server of the test's own: one silent sink, on a socket in a scratch folder, that
// the test may stop and start again without touching the server other tests share. While it
// exists this process's clients, and the pactl it runs, reach it through PULSE_SERVER.
class PrivatePulse {
public:
    PrivatePulse()
        : m_socket(m_dir.filePath(QStringLiteral("native")))
        , m_hadServer(qEnvironmentVariableIsSet("PULSE_SERVER"))
        , m_server(qgetenv("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", QByteArray("unix:") + QFile::encodeName(m_socket));
    }
    ~PrivatePulse()
    {
        stop();
        if (m_hadServer)
            qputenv("PULSE_SERVER", m_server);
        else
            qunsetenv("PULSE_SERVER");
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty(); }

    // Starts the server and waits until it answers.
    bool start()
    {
        stop();
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -n: no default.pa, so nothing looks for sound cards, D-Bus or X11.
        m_process->start(QStringLiteral("pulseaudio"),
            { QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=false"),
                QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                QStringLiteral("--load=module-null-sink sink_name=brumo_private rate=44100"),
                QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_socket });
        if (!m_process->waitForStarted(5000))
            return false;
        return testsupport::waitUntil([] { return answers(); }, 10000);
    }
    // Ends the server, as a crash or a restart of the sound service does.
    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    static bool answers()
    {
        return testsupport::runProcess(QStringLiteral("pactl"), { QStringLiteral("info") }, {}, 5000).exitCode == 0;
    }

    // The streams of this process the server lists (`pactl list sink-inputs`), one block each.
    static QStringList ourStreams()
    {
        const auto listed = testsupport::runProcess(
            QStringLiteral("pactl"), { QStringLiteral("list"), QStringLiteral("sink-inputs") }, { "LC_ALL=C" });
        const QString pid = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
        QStringList ours;
        for (const QString& block : QString::fromUtf8(listed.out).split(QStringLiteral("Sink Input #"))) {
            if (block.contains(pid))
                ours << block;
        }
        return ours;
    }
    // The index, the volume in percent and the mute of one such block.
    static QString index(const QString& block) { return block.section(QLatin1Char('\n'), 0, 0).trimmed(); }
    static std::optional<int> percent(const QString& block)
    {
        static const QRegularExpression line(QStringLiteral("\\n\\s*Volume: [^\\n]*?(\\d+)%"));
        const auto match = line.match(block);
        return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
    }
    static bool muted(const QString& block) { return block.contains(QStringLiteral("Mute: yes")); }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    bool m_hadServer;
    QByteArray m_server;
    std::unique_ptr<QProcess> m_process;
};
