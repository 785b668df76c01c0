/*
 * Hands out one shared notification object, built on first use.
 */
#include "NotificationCenter.h"

NotificationCenter::NotificationCenter(QObject* parent)
    : QObject(parent)
{
}

NotificationCenter* NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return &center;
}
