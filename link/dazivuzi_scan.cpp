#include "link/dazivuzi_connection.h"

QStringList DazivuziScan(const QString& host, unsigned short firstPort, unsigned short lastPort)
{
    QStringList found;
    // Counted in a wider type so that a range ending at 65535 ends.
    for (unsigned int port = firstPort; port <= lastPort; ++port) {
        DazivuziConnection connection;
        if (connection.openServer(host, static_cast<unsigned short>(port)))
            found.append(QStringLiteral("%1:%2").arg(host).arg(port));
    }
    return found;
}
