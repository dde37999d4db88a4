// The interpreter against two C compilers: every corpus program, and seeded random integer
// expressions, print the same bytes under script-run, gcc -O0 -fwrapv and tcc -run.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <cstdint>
#include <random>
#include <string>

namespace
{

// Runs each test program as child processes and compares the bytes they print. compareAll sends
// one source through viaGcc, viaTcc and viaInterpreter, which rest on runProgram and hand back an
// Outcome, and the gcc output is the reference for the other two. The corpus test feeds it the
// files on disk, while the random test first writes programs built by ExpressionGenerator into a
// temporary directory. The last test drives script-run alone and checks its output text and exit
// statuses.
struct Outcome {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

// Blocks until the program ends, for at most 20 s to start and 60 s to finish. ok is true only for
// a normal exit with status 0, so a crash and a nonzero status both count as failure, with the
// captured output still filled in.
Outcome runProgram(const QString &program, const QStringList &args)
{
    Outcome o;
    QProcess p;
    p.start(program, args);
    // A program that can't be started also lands here, so "did not finish" can mean that it is not
    // installed. The wait after kill() lets the child end before the QProcess is destroyed.
    if (!p.waitForStarted(20000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        o.err = "did not finish";
        return o;
    }
    o.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    o.out = p.readAllStandardOutput();
    o.err = p.readAllStandardError();
    return o;
}

// The adjacent literals are joined at compile time, so PICOC_CORPUS_DIR has to be defined as a
// string literal, not as a variable.
QString shimDir()
{
    return QStringLiteral(PICOC_CORPUS_DIR "/shim");
}

// Compiles to a file, then runs it; a failed compile is returned as the outcome, with gcc's
// messages in err. -fwrapv makes signed overflow wrap, which the corpus and the random programs
// depend on. -lm stands after the source because libraries are searched in link order.
Outcome viaGcc(const QString &source, const QTemporaryDir &dir)
{
    QString exe = dir.filePath("prog");
    // Callers reuse one directory for many sources, so the previous program is removed before the
    // next is built under the same name.
    QFile::remove(exe);
    Outcome c = runProgram("gcc", {"-O0", "-fwrapv", "-w", "-I", shimDir(), source, "-o", exe, "-lm"});
    if (!c.ok)
        return c;
    return runProgram(exe, {});
}

// tcc -run compiles and executes in one process, so a compile error and a failing program both
// show up as ok == false.
Outcome viaTcc(const QString &source)
{
    return runProgram("tcc", {"-I", shimDir(), "-run", source});
}

// The source defines only run(), so the snippet calls it; a compiled build gets its main() from
// the shim header instead. The limits are raised well above script-run's defaults, and the 30 s
// time limit stays below the 60 s wait in runProgram.
Outcome viaInterpreter(const QString &source)
{
    return runProgram(SCRIPT_RUN_PATH, {"--budget", "50000000", "--time-ms", "30000", "--stack", "4194304",
                                        source, "--snippet", "run();"});
}

// The ASSERT lines leave only this function, so a caller's loop goes on to its next program.
void compareAll(const QString &source, const QTemporaryDir &dir)
{
    Outcome gcc = viaGcc(source, dir);
    ASSERT_TRUE(gcc.ok) << source.toStdString() << ": " << gcc.err.toStdString();
    Outcome tcc = viaTcc(source);
    ASSERT_TRUE(tcc.ok) << source.toStdString() << ": " << tcc.err.toStdString();
    Outcome interp = viaInterpreter(source);
    // EXPECT lets the output comparisons below run as well. The message shows out rather than err
    // because the interpreter reports its errors on standard output.
    EXPECT_TRUE(interp.ok) << source.toStdString() << ": " << interp.out.toStdString();
    EXPECT_EQ(gcc.out.toStdString(), tcc.out.toStdString()) << source.toStdString();
    EXPECT_EQ(gcc.out.toStdString(), interp.out.toStdString()) << source.toStdString();
}

TEST(InterpreterOracle, CorpusMatchesGccAndTcc)
{
    // A missing compiler fails the test instead of skipping it, so a pass means that both were
    // there.
    ASSERT_FALSE(QStandardPaths::findExecutable("gcc").isEmpty());
    ASSERT_FALSE(QStandardPaths::findExecutable("tcc").isEmpty())
        << "tcc is installed by scripts/install-deps.sh";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir corpus(PICOC_CORPUS_DIR);
    QStringList files = corpus.entryList({"*.c"}, QDir::Files, QDir::Name);
    // Guards against a wrong or emptied corpus directory, where the loop below would compare
    // nothing and still pass.
    ASSERT_GE(files.size(), 6);
    for (const QString &f : files)
        compareAll(corpus.filePath(f), dir);
}

// Random integer expressions over a few variables; divisors are kept positive so both sides
// stay defined, and shift counts below 32.
class ExpressionGenerator
{
public:
    explicit ExpressionGenerator(uint32_t seed) : rng_(seed) {}
    // Builds the text recursively. Each nested call gets depth - 1, and at depth 0 only cases 0
    // and 1 remain, a variable or a constant, which ends the recursion. Compound results are
    // wrapped in parentheses, so operator precedence can't change their grouping.
    std::string expression(int depth)
    {
        std::uniform_int_distribution<int> pick(0, depth <= 0 ? 1 : 13);
        switch (pick(rng_)) {
        case 0:
            return variable();
        case 1:
            return std::to_string(std::uniform_int_distribution<int>(-1000, 100000)(rng_));
        case 2:
            return "(" + expression(depth - 1) + " + " + expression(depth - 1) + ")";
        case 3:
            return "(" + expression(depth - 1) + " - " + expression(depth - 1) + ")";
        case 4:
            return "(" + expression(depth - 1) + " * " + expression(depth - 1) + ")";
        case 5:
            // The mask gives 0 to 255 even for a negative operand, and adding 1 gives 1 to 256: -1
            // becomes 255, then 256. This also rules out dividing the smallest int by -1, which
            // overflows.
            return "(" + expression(depth - 1) + " / ((" + expression(depth - 1) + " & 255) + 1))";
        case 6:
            return "(" + expression(depth - 1) + " % ((" + expression(depth - 1) + " & 1023) + 1))";
        case 7:
            return "(" + expression(depth - 1) + " << (" + expression(depth - 1) + " & 31))";
        case 8:
            return "(" + expression(depth - 1) + " >> (" + expression(depth - 1) + " & 31))";
        case 9:
            return "(" + expression(depth - 1) + (rng_() % 2 ? " & " : " ^ ") + expression(depth - 1) + ")";
        case 10:
            return "(" + expression(depth - 1) + (rng_() % 2 ? " < " : " != ") + expression(depth - 1) + ")";
        case 11:
            return "(" + expression(depth - 1) + " ? " + expression(depth - 1) + " : " +
                   expression(depth - 1) + ")";
        case 12:
            return "(" + expression(depth - 1) + (rng_() % 2 ? " && " : " || ") + expression(depth - 1) + ")";
        default:
            // The space matters before a negative constant: "(- -5)" negates twice, while "(--5)"
            // would be read as a decrement and not compile.
            return "(- " + expression(depth - 1) + ")";
        }
    }

private:
    // The cast keeps u from turning the surrounding arithmetic unsigned, which would change the
    // meaning of /, %, >> and <. The starting 3000000000 enters an expression as -1294967296.
    std::string variable()
    {
        static const char *names[] = {"a", "b", "c", "(int)u"};
        return names[rng_() % 4];
    }
    std::mt19937 rng_;
};

TEST(InterpreterOracle, RandomIntegerExpressionsMatchGccAndTcc)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        ExpressionGenerator gen(seed);
        std::string program =
            "#include \"oracle.h\"\nvoid run(void) {\n  int a = 123456789; int b = -98765; int c = 7;\n"
            "  unsigned int u = 3000000000u;\n";
        for (int i = 0; i < 150; ++i) {
            program += "  outi(" + gen.expression(4) + ");\n";
            // After every tenth expression the variables change, so later ones see new values. At
            // i = 9, a * 31 + 9 is 3827160468, which wraps to -467806828.
            if (i % 10 == 9)
                program += "  a = a * 31 + " + std::to_string(i) + "; b = b ^ (a >> 3); u = u * 7 + 1;\n";
        }
        program += "}\n";
        QString path = dir.filePath(QString("random%1.c").arg(seed));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(program.c_str());
        // Closing flushes the buffered text to disk before the child processes read the file.
        f.close();
        compareAll(path, dir);
    }
}

} // namespace

namespace
{

TEST(ScriptRun, FilesThenSnippetsOnOneHandleAndExitStatus)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString lib = dir.filePath("lib.c");
    QFile f(lib);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#include \"oracle.h\"\nint twice(int x) { return 2 * x; }\n");
    f.close();
    // v is declared in one snippet and printed by the next, which works only if the file and both
    // snippets share one interpreter state.
    Outcome good =
        runProgram(SCRIPT_RUN_PATH, {lib, "--snippet", "int v = twice(21);", "--snippet", "outi(v);"});
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.out.toStdString(), "42\n");
    EXPECT_TRUE(good.err.isEmpty());

    // QProcess is used directly because the exact exit code matters here, and Outcome keeps only
    // success or failure.
    QProcess p;
    p.start(SCRIPT_RUN_PATH, {lib, "--snippet", "outi(1);\nouti(1 / 0);", "--snippet", "outi(2);"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    std::string out = p.readAllStandardOutput().toStdString();
    // The column counts from 0, so 2:9 is the divisor in the second line of the snippet. No "2"
    // follows, since script-run stops at the first failing snippet.
    EXPECT_EQ(out,
              "1\nouti(1 / 0);\n         ^\nsnippet:2:9 division by zero\npicoc_add_include EXCEPTION!\n");

    // anonymous structs are numbered from ^s0001 in a fresh process, on across handles
    QProcess anonymous;
    anonymous.start(SCRIPT_RUN_PATH, {"--snippet", "struct { int a; } s; struct { int b; } t; int x = t;"});
    ASSERT_TRUE(anonymous.waitForFinished(30000));
    EXPECT_EQ(anonymous.exitCode(), 1);
    EXPECT_NE(anonymous.readAllStandardOutput().indexOf("can't assign int from struct ^s0002"), -1);

    QProcess usage;
    // An option without its value is a usage error, hence status 2 rather than 1.
    usage.start(SCRIPT_RUN_PATH, {"--budget"});
    ASSERT_TRUE(usage.waitForFinished(30000));
    EXPECT_EQ(usage.exitCode(), 2);
}

} // namespace
