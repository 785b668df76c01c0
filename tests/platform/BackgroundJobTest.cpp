// The runner of long work off the main thread: the work runs elsewhere, its end and its progress
// come back on the main thread in order, progress is thinned to the job's steps, a stop reaches
// the work at its next report, and an owner that goes first neither waits forever nor hears of
// the work again.
#include "platform/BackgroundJob.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

QThread* mainThread()
{
    return QCoreApplication::instance()->thread();
}

TEST(BackgroundJobTest, WorkRunsOffTheMainThreadAndItsEndComesBackOnIt)
{
    BackgroundJob job(100);
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    std::optional<int> result;
    ASSERT_TRUE(job.start<int>(
        [&] {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            doneThread = QThread::currentThread();
            result = value;
        }));
    EXPECT_TRUE(job.isRunning());
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_NE(workThread, mainThread());
    EXPECT_EQ(doneThread, mainThread());
    EXPECT_FALSE(job.isRunning());
}

TEST(BackgroundJobTest, ASecondStartWhileRunningIsRefusedAndOneFromTheEndIsTaken)
{
    BackgroundJob job(100);
    std::atomic<bool> release { false };
    int ends = 0;
    bool second = false;
    ASSERT_TRUE(job.start<int>(
        [&] {
            while (!release)
                QThread::msleep(1);
            return 1;
        },
        [&](int) {
            ++ends;
            // The end of one piece of work may start the next.
            second = job.start<int>([] { return 2; }, [&](int) { ++ends; });
        }));
    EXPECT_FALSE(job.start<int>([] { return 3; }, [&](int) { ADD_FAILURE() << "a refused work ran"; }));
    release = true;
    ASSERT_TRUE(testsupport::waitUntil([&] { return ends == 2; }));
    EXPECT_TRUE(second);
}

TEST(BackgroundJobTest, ProgressIsThinnedToStepsAndAllOfItArrivesBeforeTheEnd)
{
    constexpr int kSteps = 100;
    constexpr int kReports = 20000;
    BackgroundJob job(kSteps);
    std::vector<int> seen;
    bool endSeen = false;
    bool progressAfterEnd = false;
    QObject::connect(&job, &BackgroundJob::progress, [&](int step) {
        EXPECT_EQ(QThread::currentThread(), mainThread());
        progressAfterEnd = progressAfterEnd || endSeen;
        seen.push_back(step);
    });
    ASSERT_TRUE(job.start<bool>(
        [&] {
            bool going = true;
            for (int i = 0; i <= kReports; ++i)
                going = job.report(double(i) / kReports) && going;
            // The same fraction again hands nothing over.
            job.report(1.0);
            return going;
        },
        [&](bool going) {
            EXPECT_TRUE(going);
            endSeen = true;
        }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return endSeen; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(progressAfterEnd);
    ASSERT_EQ(seen.size(), size_t(kSteps + 1));
    for (int i = 0; i <= kSteps; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
}

TEST(BackgroundJobTest, FractionsOutsideTheRangeAreClampedToAStep)
{
    struct Case {
        double fraction;
        int step;
    };
    const Case cases[] = {
        { -0.5, 0 },
        { 0.0049, 0 },
        { 0.42, 42 },
        { 0.999, 99 },
        { 1.0, 100 },
        { 7.0, 100 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        BackgroundJob job(100);
        std::optional<int> step;
        QObject::connect(&job, &BackgroundJob::progress, [&](int s) { step = s; });
        bool done = false;
        ASSERT_TRUE(job.start<int>(
            [&] {
                job.report(c.fraction);
                return 0;
            },
            [&](int) { done = true; }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
        ASSERT_TRUE(step.has_value());
        EXPECT_EQ(*step, c.step);
    }
}

TEST(BackgroundJobTest, AStopReachesTheWorkAtItsNextReportAndTheEndStillComes)
{
    BackgroundJob job(1000);
    std::atomic<bool> started { false };
    std::optional<int> reportsBeforeStop;
    ASSERT_TRUE(job.start<int>(
        [&] {
            started = true;
            int reports = 0;
            while (job.report(0.5))
                ++reports;
            return reports;
        },
        [&](int reports) { reportsBeforeStop = reports; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return started.load(); }));
    job.requestStop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return reportsBeforeStop.has_value(); }));
    EXPECT_TRUE(job.stopRequested());

    // The next start lowers the flag: its work is not told to stop.
    std::optional<bool> going;
    ASSERT_TRUE(job.start<bool>([&] { return job.report(0.1); }, [&](bool g) { going = g; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return going.has_value(); }));
    EXPECT_TRUE(*going);
    EXPECT_FALSE(job.stopRequested());
}

TEST(BackgroundJobTest, AnOwnerGoneFirstWaitsForTheWorkAndNeverHearsOfItAgain)
{
    std::atomic<bool> started { false };
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto heard = std::make_shared<bool>(false);
    {
        BackgroundJob job(100);
        QObject::connect(&job, &BackgroundJob::progress, [heard](int) { *heard = true; });
        ASSERT_TRUE(job.start<int>(
            [&job, &started, returned] {
                started = true;
                // Runs until told to stop, reporting all along.
                for (int i = 0; job.report((i % 100) / 100.0); ++i)
                    QThread::msleep(1);
                *returned = true;
                return 0;
            },
            [heard](int) { *heard = true; }));
        // No event loop runs from here to the job's end: nothing it queued is delivered.
        for (int waited = 0; !started && waited < 5000; ++waited)
            QThread::msleep(1);
        ASSERT_TRUE(started.load());
    }
    EXPECT_TRUE(returned->load());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(*heard);
}

} // namespace
