#include "link/target_connection.h"

TargetConnection::~TargetConnection() = default;
