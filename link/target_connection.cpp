#include "link/target_connection.h"

TargetConnection::~TargetConnection() = default;

QString TargetConnection::linkLostReason() const
{
    return {};
}
