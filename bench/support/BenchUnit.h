// The benchmarks' unit: topicsvcd in a temporary root with serial 300 and the system stand-ins,
// a generated job of 4 gauges recording every second, and scada serving a user of its own.
// LINK_CLIENT names tests/link/linkclient.py.
#pragma once

#include "BenchJob.h"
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

// Writes the job "wellA" of `days` days into the unit's root.
inline bool writeBenchJob(const TestUnit &unit, int days, JobTreeSpec *written = nullptr)
{
    return writeBenchJob(unit.root(), days, written);
}

// Starts scada and waits until it accepts the user; false with a line on stderr.
inline bool startBenchScada(const TestUnit &unit, TestProcess &scada, const QString &user,
                            const QString &password)
{
    scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1,
                TestProcess::Capture::Nothing);
    for (const long long deadline = testNowMs() + 60000; testNowMs() < deadline; ::usleep(200 * 1000)) {
        TestProcess client;
        client.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(LINK_CLIENT), "--port", QString::number(unit.linkPort()), "create-user",
                      user, password, "--admin"},
                     unit.environment());
        if (client.wait(10000) == 0)
            return true;
    }
    std::fprintf(stderr, "the unit did not start\n");
    return false;
}
