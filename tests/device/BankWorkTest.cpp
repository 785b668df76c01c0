// The one place where the bank writer's and the lock's codes become the kinds that the window
// and brumoctl word their messages by: a full volume and a held lock are told apart, every
// other refusal is a failed write.
#include "device/BankWork.h"

#include <gtest/gtest.h>

namespace {

using BankWork::Failure;

TEST(BankWorkTest, EveryWriterRefusalHasOneKind)
{
    const std::pair<BankWriter::Failure, Failure> cases[] = {
        { BankWriter::Failure::Locked, Failure::BankBusy },
        { BankWriter::Failure::NoSpace, Failure::NoSpace },
        { BankWriter::Failure::Foreign, Failure::WriteFailed },
        { BankWriter::Failure::Unfinished, Failure::WriteFailed },
        { BankWriter::Failure::ReadOnly, Failure::WriteFailed },
        { BankWriter::Failure::NotPermitted, Failure::WriteFailed },
        { BankWriter::Failure::Gone, Failure::WriteFailed },
        { BankWriter::Failure::Io, Failure::WriteFailed },
        { BankWriter::Failure::NothingStaged, Failure::WriteFailed },
        // A refusal without a code is still a failure, never a success.
        { BankWriter::Failure::None, Failure::WriteFailed },
    };
    for (const auto& [writer, kind] : cases) {
        SCOPED_TRACE(static_cast<int>(writer));
        EXPECT_EQ(BankWork::failureOf(writer), kind);
    }
}

TEST(BankWorkTest, EveryLockRefusalHasOneKind)
{
    const std::pair<BankLock::Failure, Failure> cases[] = {
        { BankLock::Failure::Busy, Failure::BankBusy },
        { BankLock::Failure::ReadOnly, Failure::WriteFailed },
        { BankLock::Failure::NotPermitted, Failure::WriteFailed },
        { BankLock::Failure::Gone, Failure::WriteFailed },
        { BankLock::Failure::Io, Failure::WriteFailed },
        { BankLock::Failure::None, Failure::WriteFailed },
    };
    for (const auto& [lock, kind] : cases) {
        SCOPED_TRACE(static_cast<int>(lock));
        EXPECT_EQ(BankWork::failureOf(lock), kind);
    }
}

} // namespace
