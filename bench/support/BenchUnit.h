// The benchmarks' unit: topicsvcd in a temporary root with serial 300 and the system stand-ins,
// a generated job of 4 gauges recording every second, and scada serving a user of its own.
// LINK_CLIENT names tests/link/linkclient.py.
#pragma once

#include "JobTree.h"
#include "SystemActions.h"
#include "UnitTestSupport.h"

#include <QtCore/QDir>

#include <cstdio>
#include <unistd.h>

// Starts the bus daemon and prepares the root; false with a line on stderr.
inline bool prepareBenchUnit(TestUnit &unit)
{
    if (!unit.start()) {
        std::fprintf(stderr, "no bus daemon\n");
        return false;
    }
    QDir().mkpath(unit.root() + QStringLiteral("/sys/fsl_otp"));
    writeFile(unit.root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n"); // serial 300
    QString error;
    if (!SystemActions::installStandIns(unit.root(), QString(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    return true;
}

// Writes the job "wellA" of `days` days from 1 January 2025, 4 gauges at 1 s.
inline bool writeBenchJob(const TestUnit &unit, int days, JobTreeSpec *written = nullptr)
{
    JobTreeSpec spec;
    spec.root = unit.root();
    spec.firstDay = QDate(2025, 1, 1);
    spec.days = days;
    spec.gauges = 4;
    spec.interval = 1;
    spec.extras = false;
    std::printf("writing a %d-day job of 4 gauges at 1 s...\n", days);
    std::fflush(stdout);
    QString error;
    if (!writeJobTree(spec, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    if (written)
        *written = spec;
    return true;
}

// Starts scada and waits until it accepts the user; false with a line on stderr.
inline bool startBenchScada(const TestUnit &unit, TestProcess &scada, const QString &user, const QString &password)
{
    scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1, TestProcess::Capture::Nothing);
    for (const long long deadline = testNowMs() + 60000; testNowMs() < deadline; ::usleep(200 * 1000)) {
        TestProcess client;
        client.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(LINK_CLIENT), "--port", QString::number(unit.linkPort()), "create-user", user,
                      password, "--admin"},
                     unit.environment());
        if (client.wait(10000) == 0)
            return true;
    }
    std::fprintf(stderr, "the unit did not start\n");
    return false;
}
