// modbus_map_bench: loads register maps of 10,000 to 320,000 registers (all under one
// mnemonic, as a map whose registers name none has them) and prints the time per register,
// which stays flat when a load is linear in the map's size.
//
//   build/bin/modbus_map_bench
#include "MODBUSMap.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QXmlStreamReader>

#include <cstdio>

int main()
{
    for (int count = 10000; count <= 320000; count *= 2) {
        QByteArray xml = "<map>";
        for (int i = 0; i < count; ++i)
            xml += "<reg><name>r" + QByteArray::number(i) + "</name><start>" + QByteArray::number(i) +
                   "</start></reg>";
        xml += "</map>";
        MODBUSMap map;
        QXmlStreamReader reader(xml);
        reader.readNextStartElement();
        QElapsedTimer clock;
        clock.start();
        const bool loaded = map.load(reader, QStringLiteral("map"));
        const qint64 ns = clock.nsecsElapsed();
        std::printf("%7d registers (%5.1f MB): %s in %8.1f ms, %6.2f us per register\n", count,
                    xml.size() / 1e6, loaded ? "loaded" : "refused", ns / 1e6, ns / 1e3 / count);
    }
    return 0;
}
