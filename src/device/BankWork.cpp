/*
 * Two stateless overloads, picked by the argument's enum type, reduce a writer's or a lock's code
 * to a shared kind.
 */
#include "BankWork.h"

namespace BankWork {

Failure failureOf(BankWriter::Failure writer)
{
    // With no default label, a compiler can warn when a new writer code is not handled here.
    switch (writer) {
    case BankWriter::Failure::Locked:
        return Failure::BankBusy;
    case BankWriter::Failure::NoSpace:
        return Failure::NoSpace;
    case BankWriter::Failure::None:
    case BankWriter::Failure::Foreign:
    case BankWriter::Failure::Unfinished:
    case BankWriter::Failure::ReadOnly:
    case BankWriter::Failure::NotPermitted:
    case BankWriter::Failure::Gone:
    case BankWriter::Failure::Io:
    case BankWriter::Failure::NothingStaged:
        break;
    }
    return Failure::WriteFailed;
}

Failure failureOf(BankLock::Failure lock)
{
    // Even None becomes WriteFailed, so call this only after acquire() has failed.
    return lock == BankLock::Failure::Busy ? Failure::BankBusy : Failure::WriteFailed;
}

} // namespace BankWork
