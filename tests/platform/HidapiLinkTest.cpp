#include "platform/linux/HidapiLink.h"

#include "FakeHidraw.h"
#include "TestSupport.h"
#include "formats/PedalIdentity.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <link.h>
#include <linux/capability.h>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/syscall.h>

using testsupport::waitUntil;

namespace {

const QString kPedal = PedalIdentity::kHidManufacturer;

QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

// ---- What does not need a device node ---------------------------------------------------------

struct MatchCase {
    const char* name;
    const wchar_t* reported;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManufacturerMatch : public ::testing::TestWithParam<MatchCase> { };

TEST_P(ManufacturerMatch, ComparesEveryCharacter)
{
    EXPECT_EQ(HidapiLink::manufacturerMatches(GetParam().reported, kPedal), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(HidapiLink, ManufacturerMatch,
    ::testing::Values(MatchCase { "Exact", L"VARNOK-BRUMO+", true }, MatchCase { "LowerCase", L"varnok-brumo+", false },
        MatchCase { "OneLetterInLowerCase", L"VARNOK-BRUMo+", false },
        MatchCase { "WithoutPlus", L"VARNOK-BRUMO", false }, MatchCase { "TrailingSpace", L"VARNOK-BRUMO+ ", false },
        MatchCase { "LeadingSpace", L" VARNOK-BRUMO+", false },
        MatchCase { "UnderscoreForDash", L"VARNOK_BRUMO+", false },
        MatchCase { "ZeroForLetterO", L"VARNOK-BRUM0+", false }, MatchCase { "Empty", L"", false },
        MatchCase { "NoString", nullptr, false }),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(HidapiLinkReports, InputReportsArePaddedOrCutToSixtyFourBytes)
{
    EXPECT_EQ(HidapiLink::padReport({}), zeros(64));
    EXPECT_EQ(HidapiLink::padReport("\x87\x55\xAA"), QByteArray("\x87\x55\xAA") + zeros(61));
    const QByteArray full = QByteArray(64, '\x5A');
    EXPECT_EQ(HidapiLink::padReport(full), full);
    EXPECT_EQ(HidapiLink::padReport(full + "\x01\x02"), full);
}

TEST(HidapiLinkReports, OutputFramesLeadWithReportIdZero)
{
    const QByteArray frame = HidapiLink::outputFrame(QByteArray("\x87\x00\x01", 3));
    ASSERT_EQ(frame.size(), 65);
    EXPECT_EQ(frame, QByteArray("\x00\x87\x00\x01", 4) + zeros(61));
    // A report whose first byte is zero keeps it: the report ID is added, never taken from it.
    const QByteArray data = QByteArray("\x00\x11", 2) + QByteArray(62, '\x22');
    EXPECT_EQ(HidapiLink::outputFrame(data), QByteArray(1, '\0') + data);
}

TEST(HidapiLinkReports, PermissionMessageNamesTheNodeTheRuleAndTheReplug)
{
    const QString text = HidapiLink::permissionMessage(QStringLiteral("/dev/hidraw7"));
    EXPECT_TRUE(text.contains(QStringLiteral("/dev/hidraw7"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("/etc/udev/rules.d/70-brumo-pedal.rules"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("in /usr/lib/udev/rules.d"))) << "the package's rule";
    EXPECT_TRUE(text.contains(QStringLiteral("permission"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("plug it in again"))) << text.toStdString();
}

// ---- Against a stand-in hidraw node --------------------------------------------------------------
//
// umockdev's preload library has to be in the process from its start, so each of these tests runs
// itself again in a child process with LD_PRELOAD=libumockdev-preload.so.0 and reports the
// child's verdict. The sanitizer runtime insists on coming first in the library list; with the
// preload library in front of it, ASAN_OPTIONS=verify_asan_link_order=0 lets it start anyway,
// and both sets of interceptors chain through RTLD_NEXT as they do in any other order.

constexpr char kChildMarker[] = "BRUMO_HIDRAW_TEST_CHILD";

bool preloadLoaded()
{
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   return info->dlpi_name && std::strstr(info->dlpi_name, "libumockdev-preload") ? 1 : 0;
               },
               nullptr)
        != 0;
}

// True in the child, where the test body runs; in the parent, runs the child and returns false.
bool runsUnderUmockdev()
{
    if (preloadLoaded())
        return true;
    if (qEnvironmentVariableIsSet(kChildMarker)) {
        ADD_FAILURE() << "libumockdev-preload.so.0 did not load (package umockdev)";
        return false;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QLatin1String(info->test_suite_name()), QLatin1String(info->name()));
    QString preload = QStringLiteral("libumockdev-preload.so.0");
    if (!qEnvironmentVariableIsEmpty("LD_PRELOAD"))
        preload += QLatin1Char(' ') + qEnvironmentVariable("LD_PRELOAD");
    QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    asan += QLatin1String(asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0");
    // The child runs this one case whole: the shard that ctest gave this process must not pick
    // it out of the child's filter.
    const auto r = testsupport::runProcess(QCoreApplication::applicationFilePath(), { filter },
        { QStringLiteral("LD_PRELOAD=") + preload, QStringLiteral("ASAN_OPTIONS=") + asan,
            QString::fromLatin1(kChildMarker) + QStringLiteral("=1"), QStringLiteral("GTEST_TOTAL_SHARDS=1"),
            QStringLiteral("GTEST_SHARD_INDEX=0") },
        120000);
    EXPECT_EQ(r.exitCode, 0) << "child run under umockdev:\n" << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << r.out.toStdString();
    return false;
}

#define RUN_UNDER_UMOCKDEV()                                                                                           \
    if (!runsUnderUmockdev())                                                                                          \
        return;

struct Recorder {
    QList<HidDevice> arrived;
    QList<HidDevice> removed;
    QList<QPair<QString, QByteArray>> reports;
    bool offMainThread = false;

    explicit Recorder(HidLink& link)
    {
        QObject::connect(&link, &HidLink::deviceArrived, [this](const HidDevice& d) { arrived.append(d); });
        QObject::connect(&link, &HidLink::deviceRemoved, [this](const HidDevice& d) { removed.append(d); });
        QObject::connect(&link, &HidLink::inputReport, [this](const QString& path, const QByteArray& report) {
            offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            reports.append({ path, report });
        });
    }
};

// Runs the event loop for a while, so that anything wrongly emitted has a chance to arrive.
void settle(int ms = 200)
{
    waitUntil([] { return false; }, ms);
}

// Root opens any file; the node without permission must refuse this process as it refuses a user.
// Capabilities set through the raw system call belong to the calling thread only, which is the
// thread that opens the nodes.
class WithoutDacOverride {
public:
    WithoutDacOverride()
    {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = { m_saved[0], m_saved[1] };
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_active = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutDacOverride()
    {
        if (m_active)
            syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
    bool m_active = false;
};

QStringList g_hidLog;
void captureHidLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "brumo.hid")
        g_hidLog.append(message);
}

TEST(HidapiLinkNode, FindsOnlyTheExactManufacturerAndReportsItFromTheEventLoop)
{
    RUN_UNDER_UMOCKDEV();
    fakehidraw::Testbed bed;
    bed.addDevice(0, QStringLiteral("varnok-brumo+"));
    bed.addDevice(1, kPedal);
    bed.addDevice(2, QStringLiteral("VARNOK-BRUMO"));
    bed.addDevice(3, QStringLiteral("VARNOK_BRUMO+"));

    HidapiLink link;
    Recorder rec(link);
    ASSERT_TRUE(link.start(kPedal)) << link.errorString().toStdString();
    EXPECT_TRUE(rec.arrived.isEmpty()) << "reported from inside start()";
    ASSERT_TRUE(waitUntil([&] { return !rec.arrived.isEmpty(); }));
    settle();
    ASSERT_EQ(rec.arrived.size(), 1);
    EXPECT_EQ(rec.arrived[0].path, QStringLiteral("/dev/hidraw1"));
    EXPECT_EQ(rec.arrived[0].manufacturer, kPedal);
    EXPECT_EQ(rec.arrived[0].openError, QString());
    ASSERT_EQ(link.devices().size(), 1);
    EXPECT_EQ(link.devices()[0].path, QStringLiteral("/dev/hidraw1"));

    const QList<HidDevice> once = HidapiLink::attached(kPedal);
    ASSERT_EQ(once.size(), 1);
    EXPECT_EQ(once[0].path, QStringLiteral("/dev/hidraw1"));
    EXPECT_EQ(once[0].openError, QString());
}

TEST(HidapiLinkNode, WritesReportIdZeroThenTheSixtyFourByteReport)
{
    RUN_UNDER_UMOCKDEV();
    fakehidraw::Testbed bed;
    bed.addDevice(0, kPedal);
    HidapiLink link;
    Recorder rec(link);
    ASSERT_TRUE(link.start(kPedal));
    ASSERT_TRUE(waitUntil([&] { return !rec.arrived.isEmpty(); }));

    EXPECT_TRUE(link.sendReport(QStringLiteral("/dev/hidraw0"), QByteArray("\x87\x00\x01", 3)));
    QByteArray full(64, '\0');
    for (int i = 0; i < 64; ++i)
        full[i] = static_cast<char>(0xC0 + i);
    EXPECT_TRUE(link.sendReport(QStringLiteral("/dev/hidraw0"), full));
    EXPECT_FALSE(link.sendReport(QStringLiteral("/dev/hidraw5"), full)) << "no such device";
    EXPECT_FALSE(link.sendReport(QStringLiteral("/dev/hidraw0"), full + '\x01')) << "65 bytes were cut";

    const QList<QByteArray> writes = bed.writes();
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[0], QByteArray("\x00\x87\x00\x01", 4) + zeros(61));
    EXPECT_EQ(writes[1], QByteArray(1, '\0') + full);
}

TEST(HidapiLinkNode, InputReportsReachTheMainThreadAsSixtyFourBytes)
{
    RUN_UNDER_UMOCKDEV();
    fakehidraw::Testbed bed;
    bed.addDevice(0, kPedal);
    HidapiLink link;
    Recorder rec(link);
    ASSERT_TRUE(link.start(kPedal));
    ASSERT_TRUE(waitUntil([&] { return !rec.arrived.isEmpty(); }));

    QByteArray full(64, '\0');
    for (int i = 0; i < 64; ++i)
        full[i] = static_cast<char>(i * 4 + 3); // every kind of byte, control bytes included
    ASSERT_TRUE(bed.sendInput(0, full));
    ASSERT_TRUE(waitUntil([&] { return rec.reports.size() == 1; }));
    EXPECT_EQ(rec.reports[0].first, QStringLiteral("/dev/hidraw0"));
    EXPECT_EQ(rec.reports[0].second, full);

    ASSERT_TRUE(bed.sendInput(0, QByteArray("\x87\x55\xAA", 3)));
    ASSERT_TRUE(waitUntil([&] { return rec.reports.size() == 2; }));
    EXPECT_EQ(rec.reports[1].second, QByteArray("\x87\x55\xAA", 3) + zeros(61));
    EXPECT_FALSE(rec.offMainThread);
}

TEST(HidapiLinkNode, RemovalAndReturnComeFromUdevEvents)
{
    RUN_UNDER_UMOCKDEV();
    fakehidraw::Testbed bed;
    bed.addDevice(0, QStringLiteral("Other Maker"));
    HidapiLink link;
    Recorder rec(link);
    ASSERT_TRUE(link.start(kPedal));
    settle();
    EXPECT_TRUE(rec.arrived.isEmpty());

    // Plugged in after start.
    const QString pedal = bed.addDevice(1, kPedal);
    bed.uevent(pedal, "add");
    ASSERT_TRUE(waitUntil([&] { return rec.arrived.size() == 1; }));
    EXPECT_EQ(rec.arrived[0].path, QStringLiteral("/dev/hidraw1"));
    ASSERT_TRUE(link.sendReport(QStringLiteral("/dev/hidraw1"), QByteArray("\xC0", 1)));

    bed.uevent(pedal, "remove");
    ASSERT_TRUE(waitUntil([&] { return rec.removed.size() == 1; }));
    EXPECT_EQ(rec.removed[0].path, QStringLiteral("/dev/hidraw1"));
    EXPECT_TRUE(link.devices().isEmpty());
    EXPECT_FALSE(link.sendReport(QStringLiteral("/dev/hidraw1"), QByteArray("\xC0", 1)));

    // Reports the node still had queued for the old arrival are not delivered after the removal.
    const int before = rec.reports.size();
    bed.sendInput(1, QByteArray(64, '\x01'));
    settle();
    EXPECT_EQ(rec.reports.size(), before);

    // Plugged in again: a new arrival, which reads and writes again.
    bed.uevent(pedal, "add");
    ASSERT_TRUE(waitUntil([&] { return rec.arrived.size() == 2; }));
    EXPECT_TRUE(link.sendReport(QStringLiteral("/dev/hidraw1"), QByteArray("\xC0", 1)));
    // The stand-in node still holds the report nobody read while the pedal was away (the kernel
    // would have dropped it with the old handle): the new reader gets it first.
    ASSERT_TRUE(waitUntil([&] { return rec.reports.size() == before + 1; }));
    ASSERT_TRUE(bed.sendInput(1, QByteArray(64, '\x02')));
    ASSERT_TRUE(waitUntil([&] { return rec.reports.size() == before + 2; }));
    EXPECT_EQ(rec.reports.last().first, QStringLiteral("/dev/hidraw1"));
    EXPECT_EQ(rec.reports.last().second, QByteArray(64, '\x02'));
}

// A read that fails while the node stays (no udev removal follows) must not leave the pedal
// listed with nobody reading it: it is reported gone, as an update in progress needs, and
// comes back readable.
TEST(HidapiLinkNode, AReadErrorWithoutAnUnplugReportsTheDeviceGoneAndOpensItAgain)
{
    RUN_UNDER_UMOCKDEV();
    fakehidraw::Testbed bed;
    bed.addDevice(0, kPedal);
    HidapiLink link;
    std::atomic<bool> failNextRead { false };
    link.setReadFunction([&failNextRead](hid_device* device, unsigned char* data, size_t length, int ms) {
        bool armed = true;
        if (failNextRead.compare_exchange_strong(armed, false))
            return -1;
        return hid_read_timeout(device, data, length, ms);
    });
    Recorder rec(link);
    ASSERT_TRUE(link.start(kPedal));
    ASSERT_TRUE(waitUntil([&] { return rec.arrived.size() == 1; }));

    failNextRead = true;
    ASSERT_TRUE(waitUntil([&] { return rec.removed.size() == 1; }));
    EXPECT_EQ(rec.removed[0].path, QStringLiteral("/dev/hidraw0"));
    ASSERT_TRUE(waitUntil([&] { return rec.arrived.size() == 2; }));
    EXPECT_EQ(rec.arrived[1].path, QStringLiteral("/dev/hidraw0"));
    EXPECT_EQ(rec.arrived[1].openError, QString());
    ASSERT_EQ(link.devices().size(), 1);

    ASSERT_TRUE(bed.sendInput(0, QByteArray("\xC1\x31", 2)));
    ASSERT_TRUE(waitUntil([&] { return rec.reports.size() == 1; })) << "the device is read again";
    EXPECT_EQ(rec.reports[0].second, QByteArray("\xC1\x31", 2) + zeros(62));
}

TEST(HidapiLinkNode, AScanStartsOverWhenASlotRunsANestedEventLoop)
{
    RUN_UNDER_UMOCKDEV();
    fakehidraw::Testbed bed;
    bed.addDevice(0, kPedal);
    const QString second = bed.addDevice(1, kPedal);
    HidapiLink link;
    Recorder rec(link);
    // The first arrival's slot shows a "modal box" while the second pedal is unplugged.
    bool nested = false;
    QObject::connect(&link, &HidLink::deviceArrived, [&] {
        if (nested)
            return;
        nested = true;
        bed.uevent(second, "remove");
        bed.remove(second);
        settle(300);
    });
    ASSERT_TRUE(link.start(kPedal));
    ASSERT_TRUE(waitUntil([&] { return !rec.arrived.isEmpty(); }));
    settle();
    ASSERT_EQ(rec.arrived.size(), 1) << "the unplugged pedal was announced from a stale listing";
    EXPECT_EQ(rec.arrived[0].path, QStringLiteral("/dev/hidraw0"));
    EXPECT_TRUE(rec.removed.isEmpty());
    EXPECT_EQ(link.devices().size(), 1);
}

TEST(HidapiLinkNode, NodeWithoutPermissionSaysWhatIsMissingAndHowToFixItUntilItIsFixed)
{
    RUN_UNDER_UMOCKDEV();
    fakehidraw::Testbed bed;
    const QString sys = bed.addDevice(0, kPedal);
    ASSERT_TRUE(bed.lockNode(0));
    WithoutDacOverride asUser;
    g_hidLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureHidLog);

    HidapiLink link;
    Recorder rec(link);
    ASSERT_TRUE(link.start(kPedal));
    const bool arrived = waitUntil([&] { return !rec.arrived.isEmpty(); });
    const QList<HidDevice> once = HidapiLink::attached(kPedal);
    qInstallMessageHandler(previous);

    ASSERT_TRUE(arrived);
    const QString expected = HidapiLink::permissionMessage(QStringLiteral("/dev/hidraw0"));
    EXPECT_EQ(rec.arrived[0].openError, expected);
    EXPECT_TRUE(g_hidLog.contains(expected)) << g_hidLog.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(link.sendReport(QStringLiteral("/dev/hidraw0"), QByteArray("\xC0", 1)));
    ASSERT_EQ(once.size(), 1);
    EXPECT_EQ(once[0].openError, expected);
    EXPECT_EQ(bed.ioctls(), 0) << "the node was opened after all";

    // The rule is installed and udev applies it to the attached pedal: usable without a replug.
    bed.uevent(sys, "change");
    settle();
    EXPECT_EQ(rec.arrived.size(), 1) << "announced again although still refused";
    ASSERT_TRUE(bed.unlockNode(0));
    bed.uevent(sys, "change");
    ASSERT_TRUE(waitUntil([&] { return rec.arrived.size() == 2; }));
    ASSERT_EQ(rec.removed.size(), 1);
    EXPECT_EQ(rec.arrived[1].path, QStringLiteral("/dev/hidraw0"));
    EXPECT_EQ(rec.arrived[1].openError, QString());
    EXPECT_TRUE(link.sendReport(QStringLiteral("/dev/hidraw0"), QByteArray("\xC0", 1)));
}

TEST(HidapiLinkNode, DestroyingTheLinkStopsItsReadersAndDropsReportsInFlight)
{
    RUN_UNDER_UMOCKDEV();
    fakehidraw::Testbed bed;
    bed.addDevice(0, kPedal);
    bed.addDevice(1, kPedal);
    auto link = std::make_unique<HidapiLink>();
    int reports = 0;
    QObject::connect(link.get(), &HidLink::inputReport, [&] { ++reports; });
    ASSERT_TRUE(link->start(kPedal));
    ASSERT_TRUE(waitUntil([&] { return link->devices().size() == 2; }));

    ASSERT_TRUE(bed.sendInput(0, QByteArray(64, '\x03')));
    ASSERT_TRUE(waitUntil([&] { return reports == 1; }));
    // A report read by the thread but not yet handed over when the link goes must not reach it.
    ASSERT_TRUE(bed.sendInput(1, QByteArray(64, '\x04')));
    QThread::msleep(100);
    link.reset();
    settle(100);
    EXPECT_EQ(reports, 1);
}

} // namespace
