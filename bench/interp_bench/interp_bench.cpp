// interp_bench: a handful of programs timed as whole processes under script-run and under
// tcc -run on the same source. Prints the median of several runs, each ratio, their
// geometric mean, statements per second, and the time of a desktop-style test run.
//
//   build/bin/interp_bench [RUNS]
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Writes small C programs into a temporary directory and times them under two runners, one child
// process per measurement. Each source defines run() but no main; script-run is told to call it
// through a snippet, while tcc gets the same file and an include directory. main() collects the
// timings through runOnce(), reduces them with median() and accepts a ratio only when both runners
// printed the same bytes. A generated script from desktopScript() is then timed under script-run
// alone.
struct Program {
    const char *name;
    const char *source;
};

const Program kPrograms[] = {
    {"integer loops", "#include \"oracle.h\"\n"
                      "void run(void) {\n"
                      "  int i, j, s = 0;\n"
                      "  for (i = 0; i < 300; i++)\n"
                      "    for (j = 0; j < 300; j++) s = s + (i ^ j) % 7;\n"
                      "  outi(s);\n"
                      "}\n"},
    {"floating arithmetic",
     "#include \"oracle.h\"\n"
     "void run(void) {\n"
     "  double x = 0.5, acc = 0;\n"
     "  int i;\n"
     "  for (i = 0; i < 100000; i++) { x = x * 1.0000001 + 0.25 / (i + 1); acc += x; }\n"
     "  outd(acc);\n"
     "}\n"},
    {"array sweeps", "#include \"oracle.h\"\n"
                     "int a[1000];\n"
                     "void run(void) {\n"
                     "  int pass, i, s = 0;\n"
                     "  for (pass = 0; pass < 100; pass++)\n"
                     "    for (i = 0; i < 1000; i++) { a[i] = a[i] + i * pass; s += a[i] & 15; }\n"
                     "  outi(s);\n"
                     "}\n"},
    {"string building",
     "#include \"oracle.h\"\n"
     "#include <stdio.h>\n"
     "void run(void) {\n"
     "  char line[256];\n"
     "  int i, n, total = 0;\n"
     "  for (i = 0; i < 20000; i++) {\n"
     "    n = sprintf(line, \"gauge %d: %.3f psi, %s\", i, i * 0.5, i % 2 ? \"odd\" : \"even\");\n"
     "    total += n;\n"
     "  }\n"
     "  outi(total);\n"
     "}\n"},
    {"small recursion", "#include \"oracle.h\"\n"
                        "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
                        "void run(void) { outi(fib(20)); }\n"},
};

// Returns milliseconds, or -1 for a crash or non-zero exit code. Since -1 is below any real
// duration, failed runs sort to the front in median(): with 5 runs, three failures make the median
// negative, which the callers print as failed.
double runOnce(const QString &program, const QStringList &args, QByteArray *out, QByteArray *err)
{
    QProcess p;
    QElapsedTimer t;
    // The timer starts before the process does, so loading, parsing and exit count towards the
    // figure.
    t.start();
    p.start(program, args);
    p.waitForFinished(600000);
    double ms = t.nsecsElapsed() / 1e6;
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return ms;
}

// Takes its argument by value, so sorting leaves the caller's samples in order. The vector must
// not be empty. An even count yields the upper middle value: four samples give index 2, the third
// smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string desktopScript()
{
    // about 12 KB: settings accessors and a reading routine, as a slave type carries them
    std::string s = "int registers[64];\nint lastError = 0;\n";
    // The size is tested before each append, so the script ends slightly above 12,000 bytes. A
    // function takes under 200 bytes, which leaves far more than the getSetting0 to getSetting8
    // that the nine snippets in main() call.
    for (int i = 0; s.size() < 12000; ++i) {
        s += "int getSetting" + std::to_string(i) +
             "(int value) {\n  int k;\n  int acc = value;\n"
             "  for (k = 0; k < 4; k++) acc = acc * 3 + registers[(k + " +
             std::to_string(i) +
             ") % 64];\n"
             "  if (acc < 0) acc = -acc;\n  return acc % 1000;\n}\n";
    }
    s += "int takeReadings() { int i; double p = 0; for (i = 0; i < 64; i++) p += registers[i] * 0.5; return "
         "p > -1; }\n";
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    // Text that is not a number becomes 0 and is raised to 1, which keeps median() from seeing an
    // empty vector.
    int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString shim = QStringLiteral(ORACLE_SHIM_DIR);
    printf("%-22s %12s %12s %8s %14s\n", "program", "script-run", "tcc -run", "ratio", "statements/s");
    double logSum = 0;
    int counted = 0;
    for (const Program &prog : kPrograms) {
        QString path = dir.filePath(QString(prog.name).replace(' ', '_') + ".c");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(prog.source);
        f.close();
        std::vector<double> interp, tcc;
        QByteArray out, err, tccOut;
        QStringList args = {"--stats", "--budget", "0", "--time-ms", "0", path, "--snippet", "run();"};
        for (int r = 0; r < runs; ++r) {
            interp.push_back(runOnce(SCRIPT_RUN_PATH, args, &out, &err));
            tcc.push_back(runOnce("tcc", {"-I", shim, "-run", path}, &tccOut, nullptr));
        }
        double mi = median(interp), mt = median(tcc);
        // Both buffers are overwritten by each run, so the count and the output comparison come
        // from the last one. The count stays 0 if the text does not begin with the expected word.
        long long statements = 0;
        sscanf(err.constData(), "statements %lld", &statements);
        if (mi < 0 || mt < 0 || out != tccOut) {
            printf("%-22s failed (outputs %s)\n", prog.name, out == tccOut ? "agree" : "differ");
            continue;
        }
        double ratio = mi / mt;
        // Summing logarithms gives the geometric mean: ratios 4 and 9 yield exp((ln 4 + ln 9) / 2)
        // = 6. Failed programs are left out of both the sum and the divisor.
        logSum += std::log(ratio);
        ++counted;
        printf("%-22s %10.1fms %10.1fms %7.1fx %14.0f   (%lld statements)\n", prog.name, mi, mt, ratio,
               statements / (mi / 1000.0), statements);
    }
    if (counted)
        printf("geometric mean of the ratios: %.1fx (target: each within 20x)\n", std::exp(logSum / counted));

    // a desktop-style test run: a prelude, a 12 KB script and nine snippets on one handle
    QString script = dir.filePath("slavetype.c");
    QFile s(script);
    s.open(QIODevice::WriteOnly);
    s.write(("typedef int bool;\nint RESULT_OK = 0;\nint RESULT_FAILED = 1;\n" + desktopScript()).c_str());
    s.close();
    QStringList args = {"--stats", script};
    // Each %1 is replaced by the same number, so i = 3 gives "int r3 = getSetting3(3);".
    for (int i = 0; i < 9; ++i)
        args << "--snippet" << QString("int r%1 = getSetting%1(%1);").arg(i);
    std::vector<double> desk;
    QByteArray err;
    for (int r = 0; r < runs; ++r)
        desk.push_back(runOnce(SCRIPT_RUN_PATH, args, nullptr, &err));
    printf("desktop-style test run (%lld bytes of script, nine snippets): %.1f ms as a whole process%s\n",
           (long long)QFile(script).size(), median(desk), median(desk) < 0 ? " (failed)" : "");
    return 0;
}
