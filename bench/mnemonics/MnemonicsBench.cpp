// Measures mnemonic sets per second through the table: each set is a name lookup, the store
// and the change signal delivered to a connected slot, as System's publish slots receive it.
#include "MnemonicManager.h"

#include <QObject>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

// Stands where System's publish slots will sit; it only counts and keeps a checksum so the
// work cannot be optimised away.
class Receiver : public QObject
{
    Q_OBJECT

public slots:
    void mnemonicChanged(const QString &mnemonic, float value)
    {
        ++received;
        checksum += quint64(mnemonic.size()) + quint64(value);
    }
    void mnemonicChanged(const QString &mnemonic, int value)
    {
        ++received;
        checksum += quint64(mnemonic.size()) + quint64(value);
    }
    void mnemonicChanged(const QString &mnemonic, const QString &value, int width)
    {
        ++received;
        checksum += quint64(mnemonic.size()) + quint64(value.size()) + quint64(width);
    }

public:
    quint64 received = 0;
    quint64 checksum = 0;
};

using Clock = std::chrono::steady_clock;

// Runs `sets` sets through `body` in five rounds and reports the best and median rate.
template <typename Body> void measure(const char *label, long sets, Body body)
{
    std::vector<double> rates;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        body(sets);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        rates.push_back(double(sets) / elapsed.count());
    }
    std::sort(rates.begin(), rates.end());
    std::printf("%-44s median %12.0f sets/s   best %12.0f sets/s   (%.0f ns/set)\n", label, rates[2],
                rates[4], 1e9 / rates[2]);
}

} // namespace

int main(int argc, char **argv)
{
    const long sets = argc > 1 ? std::atol(argv[1]) : 2000000;
    if (sets <= 0) {
        std::fprintf(stderr, "usage: %s [sets per round]\n", argv[0]);
        return 2;
    }

    MnemonicManager manager;
    Receiver receiver;
    QObject::connect(&manager, SIGNAL(mnemonicChanged(QString, float)), &receiver,
                     SLOT(mnemonicChanged(QString, float)));
    QObject::connect(&manager, SIGNAL(mnemonicChanged(QString, int)), &receiver,
                     SLOT(mnemonicChanged(QString, int)));
    QObject::connect(&manager, SIGNAL(mnemonicChanged(QString, QString, int)), &receiver,
                     SLOT(mnemonicChanged(QString, QString, int)));

    // The names a unit with 50 gauges sets most: pressure, temperature, time per gauge.
    QStringList pressures, times, names;
    for (int gauge = 1; gauge <= 50; ++gauge) {
        pressures << QStringLiteral("G%1P").arg(gauge);
        times << QStringLiteral("G%1time").arg(gauge);
        names << QStringLiteral("G%1name").arg(gauge);
    }
    const QString text = QStringLiteral("HXR-2000");

    std::printf("mnemonic table: %lld mnemonics, %ld sets per round, 5 rounds\n",
                qlonglong(manager.mnemonics().size()), sets);
    measure("float set (lookup, store, signal)", sets, [&](long count) {
        for (long i = 0; i < count; ++i)
            manager.setMnemonicValue(pressures.at(int(i % 50)), float(i));
    });
    measure("int set (lookup, store, signal)", sets, [&](long count) {
        for (long i = 0; i < count; ++i)
            manager.setMnemonicValue(times.at(int(i % 50)), int(i));
    });
    measure("text set (lookup, store, signal)", sets, [&](long count) {
        for (long i = 0; i < count; ++i)
            manager.setMnemonicValue(names.at(int(i % 50)), text, 16);
    });
    measure("float set, name built per set", sets / 4, [&](long count) {
        for (long i = 0; i < count; ++i)
            manager.setMnemonicValue(QStringLiteral("G%1P").arg(i % 50 + 1), float(i));
    });
    measure("lookup only (mnemonicValueAsFloat)", sets, [&](long count) {
        float sum = 0;
        for (long i = 0; i < count; ++i)
            sum += manager.mnemonicValueAsFloat(pressures.at(int(i % 50)));
        receiver.checksum += quint64(sum);
    });
    std::printf("slot calls: %llu (checksum %llu)\n", qulonglong(receiver.received),
                qulonglong(receiver.checksum));
    return 0;
}

#include "MnemonicsBench.moc"
