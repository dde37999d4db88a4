// Rack description files: a full rack parses; each kind of mistake names file and line.
#include "RackFile.h"
#include "CardRackProcess.h"
#include "Rack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// One text covers rack-wide settings, a trailing # comment and three slots. The setting lines
// after a slot line belong to that slot until the next slot line.
TEST(RackFile, ParsesRackAndCardSettings)
{
    RackDescription rack;
    std::string error;
    // The "/state" argument is the folder for default flash files. ASSERT stops the test here on
    // failure, because the checks below index into the vectors.
    ASSERT_TRUE(parseRackText("die-temperature 38.5 # comment\n"
                              "flash-erase-ms 300\n"
                              "image /x/a.bit 0x00010605\n"
                              "slot 2 gauge-driver\n"
                              "  fpga 0x0A05\n  subtype 0x0002\n  flash /abs/f.bin\n"
                              "  register 0x203 2600\n  stream-rate 500\n  marker off\n"
                              "slot 3 vkd-io\n  input 1 1234\n"
                              "slot 7 0x12345678\n",
                              "r.rack", "/state", rack, error))
        << error;
    EXPECT_DOUBLE_EQ(rack.dieTemperature, 38.5);
    EXPECT_EQ(rack.sectorEraseMillis, 300u);
    ASSERT_EQ(rack.images.size(), 1u);
    EXPECT_EQ(rack.images[0].version, 0x00010605u);
    ASSERT_EQ(rack.cards.size(), 3u);
    EXPECT_EQ(rack.cards[0].boardId, 0x00000B01u);
    // Two settings share one word: subtype 0x0002 fills the upper 16 bits and fpga 0x0A05 the
    // lower 16, giving 0x00020A05.
    EXPECT_EQ(rack.cards[0].fpgaVersion, 0x00020A05u);
    EXPECT_EQ(rack.cards[0].flashPath, "/abs/f.bin");
    EXPECT_EQ(rack.cards[0].streamRate, 500u);
    EXPECT_FALSE(rack.cards[0].marker);
    // Slot 3 names no flash file, so its path is made from the state folder and the slot number.
    // The absolute path of slot 2 was kept unchanged.
    EXPECT_EQ(rack.cards[1].flashPath, "/state/slot3.flash");
    EXPECT_EQ(rack.cards[1].values.size(), 1u);
    // A number in place of a card type becomes the board id itself and leaves the type name empty.
    EXPECT_EQ(rack.cards[2].boardId, 0x12345678u);
    EXPECT_EQ(rack.cards[2].typeName, "");
}

struct BadRack {
    const char *text;
    const char *message; // expected in the error, after "r.rack:"
};

// googletest finds this overload by argument-dependent lookup and prints a failing case as its
// message instead of as raw bytes.
void PrintTo(const BadRack &c, std::ostream *out)
{
    *out << c.message;
}

class RackFileErrors : public ::testing::TestWithParam<BadRack>
{
};

TEST_P(RackFileErrors, NameFileLineAndMistake)
{
    RackDescription rack;
    std::string error;
    EXPECT_FALSE(parseRackText(GetParam().text, "r.rack", "/state", rack, error));
    // A substring search lets a case give just the start of a message, such as r.rack:2: "fpga".
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, RackFileErrors,
    ::testing::Values(BadRack{"slot 8 gauge-driver\n", "r.rack:1: slot must be 1..7"},
                      BadRack{"slot 1 gauge-driver\nslot 1 vkd-io\n", "r.rack:2: slot 1 is described twice"},
                      BadRack{"\n\nslot 2 toaster\n", "r.rack:3: unknown card type \"toaster\""},
                      BadRack{"fpga 0x1\n", "r.rack:1: unknown rack setting \"fpga\""},
                      BadRack{"slot 1 display\n  fpga 12x\n", "r.rack:2: \"fpga\" takes one 32-bit version"},
                      BadRack{"slot 1 display\n  register 0x10000 1\n", "r.rack:2: \"register\" takes"},
                      BadRack{"slot 1 display\n  colour red\n", "r.rack:2: unknown card setting \"colour\""},
                      BadRack{"slot 1 display\n  marker maybe\n", "r.rack:2: \"marker\" takes on or off"},
                      BadRack{"slot 1 display\n  fpga 0x100000000\n", "r.rack:2: \"fpga\""},
                      BadRack{"slot 4 gaugesimcard\n  listen 9\n", "r.rack:2: \"listen\" takes a slot 1..7"},
                      BadRack{"slot 4 gaugesimcard\n  listen\n", "r.rack:2: \"listen\" takes a slot 1..7"},
                      BadRack{"slot\n", "r.rack:1: \"slot\" takes a slot number and a card type"}));

TEST(RackFile, ModelValueOutsideTheCardIsRefusedWithItsLine)
{
    RackDescription description;
    std::string error;
    // mkdtemp overwrites the six X characters in place, so this must be a writable array.
    char folder[] = "/tmp/cardrack-rack-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string state = folder;
    ASSERT_TRUE(parseRackText("slot 3 vkd-io\n  input 5 1\n", "r.rack", state, description, error));
    Rack rack;
    EXPECT_FALSE(rack.load(description, error));
    EXPECT_NE(error.find("r.rack:2: slot 3: input line must be 0..2"), std::string::npos) << error;
    // rmdir removes just empty folders, so a flash file left by load has to go first.
    unlink((state + "/slot3.flash").c_str());
    rmdir(folder);
}

TEST(RackFile, SimulatorRefusesBadRackWithClearMessageAndNoSockets)
{
    CardRackProcess sim("slot 1 gauge-driver\n  stream-rate fast\n");
    EXPECT_EQ(sim.runToExit({"--rack", sim.root() + "/rack.txt"}), 2);
    EXPECT_NE(sim.errorOutput().find("rack.txt:2: \"stream-rate\" takes samples per second"),
              std::string::npos)
        << sim.errorOutput();
    // The control node must not exist: the rack is refused before a socket is made.
    EXPECT_NE(access(sim.path("/dev/scada_ctl").c_str(), F_OK), 0);
}

TEST(RackFile, SimulatorRefusesFlashImageOfWrongSize)
{
    CardRackProcess sim("slot 1 gauge-driver\n  flash small.bin\n");
    std::string state = sim.root() + "/state";
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    FILE *file = fopen((state + "/small.bin").c_str(), "w");
    fputs("short", file);
    fclose(file);
    EXPECT_EQ(sim.runToExit({"--rack", sim.root() + "/rack.txt", "--state", state}), 2);
    // "short" is 5 bytes without a terminator. The relative flash name is looked up in the --state
    // folder.
    EXPECT_NE(sim.errorOutput().find("small.bin is 5 bytes, expected 2097152"), std::string::npos)
        << sim.errorOutput();
}
