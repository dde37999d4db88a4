// cardrack-sim end to end: real sockets under a temporary unit root, driven through
// carddev the way scada, iokeeper and panelkeeper drive the card devices.
#include "CardClient.h"
#include "CardRackProcess.h"
#include "SimCardLine.h"
#include "carddev.h"
#include "carddev_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

using ::testing::HasSubstr;

namespace
{

// Starts a real simulator for each fixture-based test and checks it from both sides: through the
// card device sockets, as a client program would, and through the text answers of the control
// socket. Writes to a card get no answer, so many tests follow them with a register read, whose
// answer shows that the earlier records on that connection were handled, and then ask the control
// socket for counters. Racks are given as text; the fixtures differ mainly in that text. Helper
// functions collect stream words, build firmware files and pick lines out of a card's description.
const char *testRack = "die-temperature 41.5\n"
                       "ambient-temperature -3.2\n"
                       "flash-program-us 0\n"
                       "flash-erase-ms 0\n"
                       "slot 1 gauge-driver\n  fpga 0x00000A05\n  register 0x203 2600\n"
                       "slot 2 gauge-driver\n  fpga 0x00000A05\n"
                       "slot 3 vkd-io\n  fpga 0x00010203\n  input 0 9581\n"
                       "slot 4 analog-420-input\n  input 2 15968\n"
                       "slot 5 display-oled\n"
                       "slot 6 bottom-wireless-board\n"
                       "slot 7 0x00ABC001\n  fpga 0x00020605\n";

// Owns one simulator process per test. Derived fixtures pass another rack to the constructor, and
// SetUp() starts it once the object is complete.
class CardRackSim : public ::testing::Test
{
protected:
    explicit CardRackSim(const char *rack = testRack) : sim(rack) {}
    // A small queue lets the stalled-reader test overflow it with a modest amount of data.
    void SetUp() override { ASSERT_TRUE(sim.start({"--queue-bytes", "65536"})) << sim.errorOutput(); }
    std::string control(const std::string &command) { return sim.control(command); }
    std::string device(const std::string &name) { return sim.path("/dev/" + name); }
    // Polls the simulator's status until it reports text, for up to 20 s.
    bool waitForStatus(const std::string &text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (control("status").find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Polling no descriptors is simply a 10 ms pause between two status requests.
            poll(nullptr, 0, 10);
        }
        return true;
    }

    CardRackProcess sim;
};

// Reads one stream record with a deadline; empty when none came.
std::vector<uint32_t> readStream(int fd, int milliseconds = 5000)
{
    pollfd waitFor = {fd, POLLIN, 0};
    // A closed connection also wakes poll(); the read then yields no bytes, and the caller gets an
    // empty vector just as after a timeout.
    if (poll(&waitFor, 1, milliseconds) != 1)
        return {};
    uint8_t bytes[CARDDEV_STREAM_RECORD_MAX];
    ssize_t length = carddev_read(fd, bytes, sizeof(bytes));
    std::vector<uint32_t> words;
    // A read error (-1) or an empty record fails this test at once, and bytes beyond the last
    // whole word are left out.
    for (ssize_t at = 0; at + 4 <= length; at += 4)
        words.push_back(carddev_get_u32(bytes + at));
    return words;
}

// Reads stream words until `count` arrived (or the deadline passed).
std::vector<uint32_t> readWords(int fd, size_t count)
{
    std::vector<uint32_t> words;
    // Whole records are appended, so more than count words can come back. The deadline applies to
    // each record, not to the total.
    while (words.size() < count) {
        std::vector<uint32_t> record = readStream(fd);
        if (record.empty())
            break;
        words.insert(words.end(), record.begin(), record.end());
    }
    return words;
}

} // namespace

TEST_F(CardRackSim, DriverRequestsOnSlotZeroReportCardTypesTemperaturesAndWatchdog)
{
    CardClient driver(device("scada_ctl"));
    ASSERT_TRUE(driver.isOpen());
    // One word for each of slots 1 to 7, in slot order; slot 7 shows the raw type number given in
    // the rack.
    EXPECT_EQ(driver.request(CARDDEV_DRIVER_CARD_TYPES, CARDDEV_OP_DRIVER, 7),
              (std::vector<uint32_t>{0x00000B01, 0x00000B01, 0xDFFF0002, 0x04200B01, 0xD0D10B01, 0xD0010B01,
                                     0x00ABC001}));
    std::vector<uint32_t> temperatures = driver.request(CARDDEV_DRIVER_TEMPERATURES, CARDDEV_OP_DRIVER, 2);
    ASSERT_EQ(temperatures.size(), 2u);
    // Tenths of a degree in two's complement: 41.5 arrives as 415 and -3.2 as -32, hence the cast
    // to a signed type.
    EXPECT_EQ(static_cast<int32_t>(temperatures[0]), 415);
    EXPECT_EQ(static_cast<int32_t>(temperatures[1]), -32);
    uint8_t watchdog[CARDDEV_REQUEST_HEADER_SIZE];
    carddev_put_request_header(watchdog, CARDDEV_DRIVER_WATCHDOG, CARDDEV_OP_DRIVER, 0);
    // A watchdog request is a bare header of 5 bytes with a count of 0. The test sends two and
    // reads nothing back for them.
    ASSERT_EQ(carddev_write(driver.fd(), watchdog, sizeof(watchdog)), 5);
    ASSERT_EQ(carddev_write(driver.fd(), watchdog, sizeof(watchdog)), 5);
    // The control socket answers after the device records queued before it.
    driver.read(CARDDEV_REG_BOARD_ID);
    EXPECT_THAT(control("status"), HasSubstr("watchdog-toggles 2\n"));
}

// PrintTo is declared before the type is used as a test parameter, so that failures name the case
// instead of dumping its bytes.
struct RegisterCase;
void PrintTo(const RegisterCase &c, std::ostream *out);

struct RegisterCase {
    const char *name;
    int slot;
    uint16_t writeRegister;
    uint32_t written;
    uint16_t readRegister;
    uint32_t expected;
};

void PrintTo(const RegisterCase &c, std::ostream *out)
{
    *out << c.name;
}

// CardRackSim already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RegisterRoundTrip : public CardRackSim, public ::testing::WithParamInterface<RegisterCase>
{
};

TEST_P(RegisterRoundTrip, ReadAnswersWhatTheCardMakesOfTheWrite)
{
    const RegisterCase &c = GetParam();
    // Device names carry the slot as a letter: slot 1 is 'a', slot 3 is 'c', slot 7 is 'g'.
    std::string letter(1, static_cast<char>('a' + c.slot - 1));
    CardClient card(device("scada_ctl_" + letter));
    ASSERT_TRUE(card.isOpen());
    // 5 header bytes and one 4-byte word.
    ASSERT_EQ(card.write(c.writeRegister, std::vector<uint32_t>{c.written}), 9);
    EXPECT_EQ(card.read(c.readRegister), c.expected);
}

// Where the two registers differ, the case reads a value the write did not supply, such as a
// version or an input from the rack. The two Loop cases read the same input with register 19 at
// 0x308 and at 0, which shows that this register decides whether the counts appear. The case name
// becomes part of the test name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cards, RegisterRoundTrip,
    ::testing::Values(RegisterCase{"GaugeVoltageDac", 1, 0x100, 2048, 0x100, 2048},
                      RegisterCase{"GaugeSampleClockFromRack", 1, 0x300, 0, 0x203, 2600},
                      RegisterCase{"BoardIdIsReadOnly", 1, 0x7FFF, 0x1234, 0x7FFF, 0x00000B01},
                      RegisterCase{"FpgaVersion", 3, 0x7000, 0, 0x7FFE, 0x00010203},
                      RegisterCase{"VkdOutputCounts", 3, 0x631, 32653, 0x631, 32653},
                      RegisterCase{"VkdInputFromRack", 3, 0x7000, 0, 0x620, 9581},
                      RegisterCase{"LoopPoweredShowsCounts", 4, 19, 0x308, 3, 15968},
                      RegisterCase{"LoopOffReadsZero", 4, 19, 0, 3, 0},
                      RegisterCase{"WirelessDivisor", 6, 3, 78, 3, 78},
                      RegisterCase{"GenericBoardRegisterFile", 7, 0x44, 0xDEADBEEF, 0x44, 0xDEADBEEF},
                      RegisterCase{"GenericBoardId", 7, 0x44, 0, 0x7FFF, 0x00ABC001}),
    [](const ::testing::TestParamInfo<RegisterCase> &info) { return std::string(info.param.name); });

TEST_F(CardRackSim, MultiWordRequestsUseConsecutiveRegistersExceptDisplayChannels)
{
    CardClient gauge(device("scada_ctl_a"));
    // The words land in 0x500, 0x501 and 0x502, and one request for three registers brings them
    // back in that order.
    gauge.write(0x500, std::vector<uint32_t>{1, 2, 3});
    EXPECT_EQ(gauge.request(0x500, CARDDEV_OP_READ, 3), (std::vector<uint32_t>{1, 2, 3}));

    CardClient display(device("scada_ctl_e"));
    // On the display the same kind of request feeds all three words to channel 0 instead of
    // spreading them over registers 0 to 2.
    display.write(0, std::vector<uint32_t>{'H', 'i', 0x1AE});
    // The answer comes after the display words on the same connection were handled, so the
    // counters below include them.
    display.read(0x7FFF);
    std::string card = control("card 5");
    EXPECT_THAT(card, HasSubstr("channel-words 3\n"));
    EXPECT_THAT(card, HasSubstr("controller-starts 1\n"));
}

TEST_F(CardRackSim, EmptySlotReadsZeroAndMalformedRequestsAreCountedNotAnswered)
{
    CardClient slot0(device("scada_ctl"));
    // Board 0 has no card in this rack, yet a read must still be answered, or the client would
    // wait in vain.
    EXPECT_EQ(slot0.read(CARDDEV_REG_BOARD_ID), 0u);
    uint8_t bad[7] = {0x00, 0x01, CARDDEV_OP_WRITE, 0x05, 0x00, 1, 2}; // 5 words announced, 2 bytes sent
    ASSERT_EQ(carddev_write(slot0.fd(), bad, sizeof(bad)), 7);
    // The malformed record gets no answer of its own and does not end the connection: the next
    // request is served as usual, and the counter then shows one bad record.
    EXPECT_EQ(slot0.read(CARDDEV_REG_BOARD_ID), 0u);
    EXPECT_THAT(control("status"), HasSubstr("bad-records 1\n"));
}

TEST_F(CardRackSim, IoctlRecordsSwitchStreamOnAndSetSpiClock)
{
    int io = carddev_open(device("scada_io_b").c_str(), O_RDWR);
    int ctl = carddev_open(device("scada_ctl_b").c_str(), O_RDWR);
    ASSERT_GE(io, 0);
    ASSERT_GE(ctl, 0);
    int32_t on = 1;
    EXPECT_EQ(carddev_ioctl(io, CARDDEV_IOCTL_STREAM_ON, reinterpret_cast<unsigned long>(&on)), 0);
    // The argument holds 6000000 in its low bits and a 2 from bit 28 up. The card reports 6000000,
    // so the upper bits are not part of the clock.
    EXPECT_EQ(carddev_ioctl(ctl, CARDDEV_IOCTL_SPI_CLOCK, (2ul << 28) | 6000000ul), 0);
    // An unknown request must fail in the caller with ENOTTY.
    EXPECT_EQ(carddev_ioctl(ctl, 0x1234, 0), -1);
    EXPECT_EQ(errno, ENOTTY);
    CardClient(device("scada_ctl_b")).read(CARDDEV_REG_BOARD_ID);
    std::string card = control("card 2");
    EXPECT_THAT(card, HasSubstr("stream-switched-on 1\n"));
    EXPECT_THAT(card, HasSubstr("spi-clock-hz 6000000\n"));
    carddev_close(io);
    carddev_close(ctl);
}

TEST_F(CardRackSim, FlashProgramAndsWrapsWithinPageAndEraseRestoresOnes)
{
    CardClient card(device("scada_ctl_a"));
    // Erased first, because programming can only clear bits and the expected values assume a start
    // from 0xFF.
    card.eraseSector(0xF0000);
    ASSERT_TRUE(card.waitWhileBusy());
    EXPECT_EQ(card.readFlash(0xF0000, 8), std::vector<uint8_t>(8, 0xFF));

    card.program(0xF0000, {0xF0, 0x0F, 0xAA, 0x55, 0x33});
    ASSERT_TRUE(card.waitWhileBusy());
    // Byte by byte: 0xF0 & 0x3C = 0x30, 0xAA & 0x0F = 0x0A and 0x33 & 0x0F = 0x03, while the two
    // 0xFF bytes leave 0x0F and 0x55 as they were.
    card.program(0xF0000, {0x3C, 0xFF, 0x0F, 0xFF, 0x0F});
    ASSERT_TRUE(card.waitWhileBusy());
    // Programming only clears bits: the result is the AND of both writes.
    EXPECT_EQ(card.readFlash(0xF0000, 5), (std::vector<uint8_t>{0x30, 0x0F, 0x0A, 0x55, 0x03}));

    // Four bytes from the last two of a page: the other two land at the page start.
    card.program(0xF01FE, {0x01, 0x02, 0x03, 0x04});
    ASSERT_TRUE(card.waitWhileBusy());
    EXPECT_EQ(card.readFlash(0xF01FE, 2), (std::vector<uint8_t>{0x01, 0x02}));
    // 0x03 and 0x04 wrapped to 0xF0100 and 0xF0101. The 0xFF after them, and the one at 0xF0200,
    // show that nothing else was touched and the next page was not reached.
    EXPECT_EQ(card.readFlash(0xF0100, 3), (std::vector<uint8_t>{0x03, 0x04, 0xFF}));
    EXPECT_EQ(card.readFlash(0xF0200, 1), (std::vector<uint8_t>{0xFF}));

    // Without write enable nothing is programmed.
    card.program(0xF0010, {0x00}, false);
    EXPECT_EQ(card.readFlash(0xF0010, 1), (std::vector<uint8_t>{0xFF}));
    EXPECT_THAT(control("card 1"), HasSubstr("flash-refused-without-write-enable 1\n"));

    // An address in the middle of the sector: the bytes checked below lie before it and must be
    // erased too.
    card.eraseSector(0xF1234);
    ASSERT_TRUE(card.waitWhileBusy());
    EXPECT_EQ(card.readFlash(0xF0000, 5), std::vector<uint8_t>(5, 0xFF));
    EXPECT_EQ(card.readFlash(0xF01FE, 2), std::vector<uint8_t>(2, 0xFF));
}

TEST_F(CardRackSim, FlashContentsArePersistedAndVisibleToTheControlSocket)
{
    CardClient card(device("scada_ctl_c"));
    card.eraseSector(0x100000);
    card.waitWhileBusy();
    card.program(0x100000, {0xDE, 0xAD, 0xBE, 0xEF});
    card.waitWhileBusy();
    // Five bytes are asked for where four were programmed, so the last one is still the erased
    // 0xFF.
    EXPECT_EQ(control("flash-read 3 0x100000 5"), "ok\ndeadbeefff\n");
    std::ifstream file(sim.path("/run/cardrack/slot3.flash"), std::ios::binary);
    // The image file is a plain copy of the flash, so the flash address is the file offset. The
    // simulator is still running here, which means the program was saved when it was done and not
    // at exit.
    file.seekg(0x100000);
    char bytes[4] = {};
    file.read(bytes, 4);
    EXPECT_EQ(std::string(bytes, 4), "\xDE\xAD\xBE\xEF");

    // The control socket writes past the chip's rules, with no write enable or erase. Reading from
    // 0x100003 checks that the neighbouring 0xEF survived.
    EXPECT_EQ(control("flash-write 3 0x100004 0102"), "ok\n");
    EXPECT_EQ(card.readFlash(0x100003, 3), (std::vector<uint8_t>{0xEF, 0x01, 0x02}));
}

TEST_F(CardRackSim, FaultsInjectedThroughTheControlSocketReachTheClient)
{
    CardClient card(device("scada_ctl_a"));
    card.eraseSector(0xF0000);
    card.waitWhileBusy();
    card.program(0xF0000, {0x12, 0x34, 0x56, 0x78});
    card.waitWhileBusy();

    // The count of 1 covers one read command: the first read comes back altered (0x12 ^ 0xA5 =
    // 0xB7), the second is correct. The flash contents do not change.
    EXPECT_EQ(control("fault 1 flash-read 1"), "ok\n");
    EXPECT_NE(card.readFlash(0xF0000, 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(card.readFlash(0xF0000, 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));

    EXPECT_EQ(control("fault 1 flash-busy on"), "ok\n");
    // Bit 0 of the status is the busy bit.
    EXPECT_EQ(card.status() & 1, 1u);
    card.eraseSector(0xF0000); // ignored while busy
    EXPECT_EQ(control("fault 1 flash-busy off"), "ok\n");
    EXPECT_TRUE(card.waitWhileBusy());
    // The byte programmed earlier is still there, so the erase sent while busy was dropped and not
    // carried out later.
    EXPECT_EQ(card.readFlash(0xF0000, 1), (std::vector<uint8_t>{0x12}));

    EXPECT_EQ(control("fault 1 flash-program 1"), "ok\n");
    // The chip goes through its busy time as for a normal program, but the byte stays 0xFF. A
    // client can notice this only by reading back.
    card.program(0xF0010, {0x00});
    card.waitWhileBusy();
    EXPECT_EQ(card.readFlash(0xF0010, 1), (std::vector<uint8_t>{0xFF}));

    EXPECT_EQ(control("fault 1 register-read 1"), "ok\n");
    // The faulty register read answers all ones once; the next read gives the real board type
    // again.
    EXPECT_EQ(card.read(CARDDEV_REG_BOARD_ID), 0xFFFFFFFFu);
    EXPECT_EQ(card.read(CARDDEV_REG_BOARD_ID), 0x00000B01u);

    EXPECT_THAT(control("fault 1 gremlins 1"), HasSubstr("error: unknown fault \"gremlins\""));
}

// A rack whose erase takes long enough to be seen busy.
class SlowFlash : public CardRackSim
{
protected:
    // 1.5 s leaves time for a status read and a second erase command while the first erase is
    // still running.
    SlowFlash() : CardRackSim("flash-erase-ms 1500\nslot 1 gauge-driver\n") {}
};

TEST_F(SlowFlash, StatusShowsBusyUntilTheEraseCompletes)
{
    CardClient card(device("scada_ctl_a"));
    // Clears a byte first, so that the 0xFF read at the end can only come from the erase.
    card.program(0x10, {0x00});
    card.waitWhileBusy();
    card.eraseSector(0x0);
    EXPECT_EQ(card.status() & 1, 1u);
    card.eraseSector(0x0); // a second command while busy is ignored
    EXPECT_TRUE(card.waitWhileBusy());
    EXPECT_EQ(card.readFlash(0x10, 1), (std::vector<uint8_t>{0xFF}));
    // Had the second erase been queued or restarted, the count would be 2.
    EXPECT_THAT(control("card 1"), HasSubstr("flash-erases 1\n"));
}

namespace
{

// Writes a bit file with the given bitstream; returns the image as programmed
// (38 bytes of 0xFF, then the bitstream).
std::vector<uint8_t> writeBitFile(const std::string &path, const std::vector<uint8_t> &bitstream)
{
    std::vector<uint8_t> file = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F,
                                 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
    // Adjacent literals join, so each entry is one string whose first character is the field
    // letter and whose rest is the text.
    for (const char *field : {"a"
                              "design;UserID=0",
                              "b"
                              "6slx9tqg144",
                              "c"
                              "2024/01/01",
                              "d"
                              "12:00:00"}) {
        std::string text(field + 1);
        file.push_back(static_cast<uint8_t>(field[0]));
        file.push_back(0);
        // The length counts the closing zero byte: "design;UserID=0" has 15 characters and is
        // stored as 16. It has to fit in this one byte, since the high byte is fixed at 0.
        file.push_back(static_cast<uint8_t>(text.size() + 1));
        file.insert(file.end(), text.begin(), text.end());
        file.push_back(0);
    }
    // The bitstream length takes four bytes, high byte first: 3000 is stored as 00 00 0B B8.
    uint32_t n = static_cast<uint32_t>(bitstream.size());
    file.insert(file.end(), {'e', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    file.insert(file.end(), bitstream.begin(), bitstream.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), file.size());
    std::vector<uint8_t> image(38, 0xFF);
    image.insert(image.end(), bitstream.begin(), bitstream.end());
    return image;
}

void programImage(CardClient &card, uint32_t base, const std::vector<uint8_t> &image)
{
    // The sectors are erased before any page is programmed, because programming cannot turn a 0
    // back into a 1. The base must be at the start of a sector, or the erase would also take bytes
    // before it.
    for (uint32_t sector = 0; sector < image.size(); sector += CARDDEV_FLASH_SECTOR_SIZE) {
        card.eraseSector(base + sector);
        card.waitWhileBusy();
    }
    // Chunks match the page size, since data running past a page end would wrap onto its start. An
    // image of 3038 bytes takes 12 programs, the last one of 222 bytes.
    for (size_t at = 0; at < image.size(); at += 256) {
        std::vector<uint8_t> chunk(image.begin() + at, image.begin() + std::min(image.size(), at + 256));
        card.program(base + static_cast<uint32_t>(at), chunk);
        card.waitWhileBusy();
    }
}

// Writes the unlock word, then the image address, then the word that starts the reload. With
// unlock false the first step is left out, to show that the reload is then ignored.
void reconfigure(CardClient &card, uint32_t base, bool unlock = true)
{
    if (unlock)
        card.write(CARDDEV_REG_FPGA_RECONFIGURE, CARDDEV_FPGA_UNLOCK_WORD);
    card.write(CARDDEV_REG_FPGA_IMAGE_ADDRESS, base);
    card.write(CARDDEV_REG_FPGA_RECONFIGURE, CARDDEV_FPGA_RECONFIGURE_WORD);
}

} // namespace

TEST_F(CardRackSim, ReconfigurationReportsTheVersionOfTheLoadedBitFile)
{
    std::string firmware = sim.path("/root/firmware");
    ASSERT_EQ(system(("mkdir -p " + firmware).c_str()), 0);
    std::vector<uint8_t> bitstream(3000);
    for (size_t i = 0; i < bitstream.size(); i++)
        bitstream[i] = static_cast<uint8_t>(i * 7 + 1);
    // The file name carries the card type and the version 0x00020607. That version is expected
    // once flash holds the matching image.
    std::vector<uint8_t> image = writeBitFile(firmware + "/00abc001_00020607_app.bit", bitstream);

    CardClient card(device("scada_ctl_g"));
    ASSERT_EQ(card.read(CARDDEV_REG_FPGA_VERSION), 0x00020605u);

    // Garbage at the address: the FPGA keeps running its image.
    reconfigure(card, 0x80000);
    EXPECT_EQ(card.read(CARDDEV_REG_FPGA_VERSION), 0x00020605u);

    programImage(card, 0x80000, image);
    reconfigure(card, 0x80000, false); // no unlock word: ignored
    EXPECT_EQ(card.read(CARDDEV_REG_FPGA_VERSION), 0x00020605u);

    // The image in flash is good by now, so it is the injected fault alone that makes the next
    // attempt fail.
    EXPECT_EQ(control("fault 7 reconfigure 1"), "ok\n");
    reconfigure(card, 0x80000);
    EXPECT_EQ(card.read(CARDDEV_REG_FPGA_VERSION), 0x00020605u);

    // The same image loads this time, because the fault was used up by the attempt before.
    reconfigure(card, 0x80000);
    EXPECT_EQ(card.read(CARDDEV_REG_FPGA_VERSION), 0x00020607u);
    // The two are the attempt with no image at the address and the injected fault. The attempt
    // without the unlock word is not counted.
    EXPECT_THAT(control("card 7"), HasSubstr("failed-reconfigurations 2\n"));

    // Power returns the card to the image it boots from.
    EXPECT_THAT(control("power-cycle 7"), HasSubstr("fpga 0x00020605"));
}

TEST_F(CardRackSim, DirectBootCardRunsTheImageAtAddressZeroAfterPowerCycleAndRestart)
{
    std::string firmware = sim.path("/root/firmware");
    ASSERT_EQ(system(("mkdir -p " + firmware).c_str()), 0);
    std::vector<uint8_t> image =
        writeBitFile(firmware + "/00000b01_00000a07.bit", std::vector<uint8_t>(700, 0x5A));
    CardClient card(device("scada_ctl_b"));
    programImage(card, 0, image);
    // Writing the flash does not change the running version; the new image takes over at the power
    // cycle.
    EXPECT_EQ(card.read(CARDDEV_REG_FPGA_VERSION), 0x00000A05u);
    EXPECT_THAT(control("power-cycle 2"), HasSubstr("fpga 0x00000A07"));

    sim.stop();
    // The second run gets its flash back from the image file in the state folder. The first
    // client's connection ended with the old process, so a new one is opened below.
    ASSERT_TRUE(sim.start()) << sim.errorOutput();
    CardClient again(device("scada_ctl_b"));
    EXPECT_EQ(again.read(CARDDEV_REG_FPGA_VERSION), 0x00000A07u);
}

TEST_F(CardRackSim, StreamReachesEveryReaderWhileAStalledReaderOnlyLosesItsOwn)
{
    int readers[3];
    for (int &fd : readers) {
        fd = carddev_open(device("scada_io_a").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
    }
    // Wait until the simulator has accepted all three.
    ASSERT_TRUE(waitForStatus("io-openers 3")) << control("status");
    // Pushed in steps the two readers keep up with; the third never reads, so its queue
    // and socket buffer overflow long before the end.
    const uint32_t step = 4000, total = 100 * step;
    for (uint32_t first = 0; first < total; first += step) {
        ASSERT_EQ(control("push-seq 1 " + std::to_string(step) + " " + std::to_string(1000 + first)), "ok\n");
        // Both active readers take the whole step before the next is pushed; this pacing is what
        // makes their exact word-by-word check hold.
        for (int reader = 0; reader < 2; reader++) {
            std::vector<uint32_t> words = readWords(readers[reader], step);
            ASSERT_EQ(words.size(), step) << "reader " << reader << " at " << first;
            for (uint32_t i = 0; i < step; i++)
                ASSERT_EQ(words[i], 1000 + first + i) << "reader " << reader << " word " << first + i;
        }
    }
    std::string openers = control("openers 1");
    EXPECT_THAT(openers, HasSubstr("dropped-records 0 "));
    // At least one opener must have dropped records, and the two checked above missed none, so it
    // is the stalled one.
    EXPECT_THAT(openers, ::testing::ContainsRegex("io .* dropped-records [1-9]"));

    // The stalled reader still gets the newest words, in order.
    std::vector<uint32_t> late;
    // Reads until half a second passes without a record, which empties what the queue and the
    // socket buffer still hold.
    for (std::vector<uint32_t> record; !(record = readStream(readers[2], 500)).empty();)
        late.insert(late.end(), record.begin(), record.end());
    ASSERT_FALSE(late.empty());
    // The last word pushed is 1000 + 400000 - 1 = 400999. Its arrival shows that a full queue
    // gives up older records and not the newest.
    EXPECT_EQ(late.back(), 1000 + total - 1);
    // Gaps are allowed where records were dropped, but a repeated or reordered word is not.
    for (size_t i = 1; i < late.size(); i++)
        ASSERT_GT(late[i], late[i - 1]);
    for (int fd : readers)
        carddev_close(fd);
}

TEST_F(CardRackSim, EmptyRecordIsNotTheEndOfTheConnection)
{
    // Sent with send(2) directly: carddev itself never sends an empty record.
    const char *devices[] = {"scada_io_a", "scada_ctl_a"};
    for (const char *name : devices) {
        int fd = carddev_open(device(name).c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(send(fd, "", 0, 0), 0) << name;
        // Each device proves in its own way that the connection survived: the stream device by
        // delivering a pushed word, the control device by answering a register read.
        if (std::string(name) == "scada_io_a") {
            ASSERT_EQ(control("push 1 0x00010002"), "ok\n");
            std::vector<uint32_t> words = readStream(fd);
            ASSERT_EQ(words.size(), 1u) << name;
            EXPECT_EQ(words[0], 0x00010002u);
        } else {
            uint8_t header[CARDDEV_REQUEST_HEADER_SIZE];
            carddev_put_request_header(header, 0x203, CARDDEV_OP_READ, 1);
            ASSERT_EQ(carddev_write(fd, header, sizeof(header)), ssize_t(sizeof(header)));
            pollfd waitFor = {fd, POLLIN, 0};
            ASSERT_EQ(poll(&waitFor, 1, 5000), 1) << name;
            uint8_t answer[4];
            EXPECT_EQ(carddev_read(fd, answer, sizeof(answer)), 4) << name;
        }
        carddev_close(fd);
    }
    EXPECT_THAT(control("status"), HasSubstr("bad-records 2"));
}

TEST_F(CardRackSim, HangUpClosesTheSlotsOpenersAndNewOpensWork)
{
    int fd = carddev_open(device("scada_io_a").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(control("hang-up 1"), "ok\n");
    pollfd waitFor = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&waitFor, 1, 5000), 1);
    uint8_t byte[4];
    // Zero bytes read is how a client sees the end of the connection.
    EXPECT_EQ(carddev_read(fd, byte, sizeof(byte)), 0);
    carddev_close(fd);
    fd = carddev_open(device("scada_io_a").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Waits until the new opener is counted, since words pushed before that would not reach it.
    ASSERT_TRUE(waitForStatus("io-openers 1")) << control("status");
    // Six words counting from 10, two to a record, so the records begin with 10, 12 and 14.
    ASSERT_EQ(control("push-seq 1 6 10 2"), "ok\n");
    for (uint32_t first : {10u, 12u, 14u}) {
        std::vector<uint32_t> words = readStream(fd);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[0], first);
    }
    carddev_close(fd);
}

TEST_F(CardRackSim, CommandSamplesWrittenBeforeTheTriggerGoOutWithAMarker)
{
    int io = carddev_open(device("scada_io_a").c_str(), O_RDWR);
    ASSERT_GE(io, 0);
    CardClient card(device("scada_ctl_a"));
    ASSERT_TRUE(waitForStatus("io-openers 1")) << control("status");
    // These two words put the stream at position 2, which the recorded command must report as the
    // place where it went out.
    ASSERT_EQ(control("push 1 0x11 0x22"), "ok\n");

    std::vector<uint8_t> samples;
    for (uint32_t word : {0x100u, 0x200u, 0x300u}) {
        uint8_t bytes[4];
        carddev_put_u32(bytes, word);
        samples.insert(samples.end(), bytes, bytes + 4);
    }
    // The samples go to the stream device and only wait there; the write to 0x310 on the control
    // device sends them.
    ASSERT_EQ(carddev_write(io, samples.data(), samples.size()), 12);
    card.write(0x310, 0x0000002A);
    card.read(CARDDEV_REG_BOARD_ID);

    std::string commands = control("commands 1");
    EXPECT_THAT(commands, HasSubstr("position 2 register 0x00000310 values 0x0000002A samples 3: "
                                    "0x00000100 0x00000200 0x00000300\n"));
    // The stream carries the two pushed words and then a marker for the command. The low half of
    // the marker is 3, the number of samples sent.
    EXPECT_EQ(readWords(io, 3), (std::vector<uint32_t>{0x11, 0x22, 0xFFFF0003}));
    carddev_close(io);
}

TEST_F(CardRackSim, TerminationRemovesEverySocket)
{
    struct stat info;
    // Checked while the simulator runs, so that the missing sockets below mean removal and not
    // that they were never made.
    ASSERT_EQ(stat(device("scada_tr_g").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(sim.stop(), 0);
    for (const char *name :
         {"scada_ctl", "scada_io", "scada_ctl_a", "scada_io_g", "scada_tr_a", "scada_debug"})
        EXPECT_NE(stat(device(name).c_str(), &info), 0) << name;
    EXPECT_NE(stat(sim.path("/run/cardrack.ctl").c_str(), &info), 0);
}

TEST_F(CardRackSim, ControlCommandsReportMistakes)
{
    EXPECT_THAT(control("frobnicate 1"), HasSubstr("error: unknown command \"frobnicate\""));
    EXPECT_THAT(control("card 9"), HasSubstr("error: slot must be 0..7"));
    EXPECT_THAT(control("card 0"), HasSubstr("error: slot 0 is empty"));
    EXPECT_THAT(control("set 3 input 7 1"), HasSubstr("error: input line must be 0..2"));
    EXPECT_THAT(control("stream 3 100"), HasSubstr("error: this card has no line stream"));
    EXPECT_EQ(control("set 3 input-fault 1 1"), "ok\n");
    // Input 1 is read at 0x621, one register after input 0 at 0x620. Its fault shows as bit 24
    // with no counts.
    EXPECT_EQ(CardClient(device("scada_ctl_c")).read(0x621), 1u << 24);
}

TEST(CardRackSimClient, CtlModeFailsClearlyWithoutASimulator)
{
    // The simulator is not started, so the client finds no socket and must return 2, the status
    // for no contact, rather than 1 for a refused command.
    CardRackProcess sim("");
    EXPECT_EQ(sim.runToExit({"--ctl", "status"}), 2);
    EXPECT_THAT(sim.errorOutput(), HasSubstr("cannot reach the simulator"));
}

class StreamingRack : public CardRackSim
{
protected:
    // The idle word has different halves, so swapped halves would not pass unnoticed.
    StreamingRack() : CardRackSim("slot 3 gaugesimcard\n  stream-rate 20000\n  stream-word 0x01230456\n") {}
};

TEST_F(StreamingRack, IdleLineSamplesFlowToAnOpenerAndStopOnRequest)
{
    int io = carddev_open(device("scada_io_c").c_str(), O_RDWR);
    ASSERT_GE(io, 0);
    // At 20000 samples a second 500 words take 25 ms, and they come without any command being
    // sent.
    std::vector<uint32_t> words = readWords(io, 500);
    ASSERT_GE(words.size(), 500u);
    for (uint32_t word : words)
        ASSERT_EQ(word, 0x01230456u);
    EXPECT_EQ(control("stream 3 0"), "ok\n");
    EXPECT_THAT(control("status"), HasSubstr("stream-rate 0"));
    carddev_close(io);
}

namespace
{

// Slot 2 drives the gauge line and slot 4 listens to it. The idle word of slot 4 has 0x800 in both
// halves, the level that readSound() and the checks below measure from.
const char *listeningRack =
    "slot 2 gauge-driver\n"
    "  fpga 0x0000001C\n  register 0x203 2600\n  register 0x511 1\n  stream-rate 10000\n"
    "  gauge 33 hxr serial HXR00033 pressure 1000 temperature 80\n"
    "slot 4 gaugesimcard\n"
    "  stream-rate 10000\n  stream-word 0x08000800\n  listen 2\n";

std::vector<uint8_t> wordBytes(const std::vector<uint32_t> &words)
{
    std::vector<uint8_t> bytes(4 * words.size());
    for (size_t i = 0; i < words.size(); i++)
        carddev_put_u32(bytes.data() + 4 * i, words[i]);
    return bytes;
}

// Reads the slot's stream until a run of samples away from the idle current has come
// and gone; returns the words from its first to its last non-idle sample.
std::vector<uint32_t> readSound(int fd, uint32_t idleCurrent)
{
    std::vector<uint32_t> sound;
    size_t idleAfter = 0;
    // The idle stream does not end by itself, so the number of records is limited in case the
    // sound does not come.
    for (int records = 0; records < 400; records++) {
        std::vector<uint32_t> record = readStream(fd);
        if (record.empty())
            break;
        for (uint32_t word : record) {
            const bool idle = (word >> 16) == idleCurrent;
            if (sound.empty() && idle)
                continue;
            sound.push_back(word);
            // Counts the idle samples since the last sound. A short idle gap stays part of the
            // sound; more than 200 in a row, 20 ms at 10000 samples a second, end it and are cut
            // off again.
            idleAfter = idle ? idleAfter + 1 : 0;
            if (idleAfter > 200) {
                sound.resize(sound.size() - idleAfter);
                return sound;
            }
        }
    }
    return sound;
}

std::string cardLine(const std::string &card, const std::string &key)
{
    // The newline in front and the space behind make the key match as a whole, so "heard" does not
    // find "heard-addresses".
    const size_t at = card.find("\n" + key + " ");
    if (at == std::string::npos)
        return std::string();
    const size_t end = card.find('\n', at + 1);
    return card.substr(at + 1, end - at - 1);
}

} // namespace

class ListeningSimulatorCard : public CardRackSim
{
protected:
    ListeningSimulatorCard() : CardRackSim(listeningRack) {}
};

TEST_F(ListeningSimulatorCard, HearsTheDriverSlotsCommandsAndAnswersOnItsOwnLine)
{
    int simulatorIO = carddev_open(device("scada_io_d").c_str(), O_RDWR);
    int driverIO = carddev_open(device("scada_io_b").c_str(), O_RDWR);
    ASSERT_GE(simulatorIO, 0);
    ASSERT_GE(driverIO, 0);
    std::string card = control("card 4");
    EXPECT_EQ(cardLine(card, "listen"), "listen 2");
    EXPECT_EQ(cardLine(card, "heard"), "heard 0");
    EXPECT_EQ(cardLine(card, "answers"), "answers 0");

    // The driver plays a standard poll of 33 at 4800 samples/s.
    const std::vector<uint32_t> poll = SimCardLine::hxrCommandSamples({33, 3, 0x00, 0x11, 0x00, 0x04});
    CardClient driver(device("scada_ctl_b"));
    // The integer division gives 5416, so 5415 is written, and 26 MHz / 5416 is about 4800.6
    // samples a second.
    driver.write(0x303, 26000000 / 4800 - 1);
    const std::vector<uint8_t> pollBytes = wordBytes(poll);
    ASSERT_EQ(carddev_write(driverIO, pollBytes.data(), pollBytes.size()), ssize_t(pollBytes.size()));
    driver.write(0x310, 1);
    driver.read(CARDDEV_REG_BOARD_ID);
    EXPECT_EQ(cardLine(control("card 4"), "heard"), "heard 1");

    // Heard in the simulator's current half: on 300 above the idle current, off below.
    const std::vector<uint32_t> heard = readSound(simulatorIO, 0x800);
    size_t on = 0, off = 0;
    for (uint32_t word : heard) {
        // Only the upper half of the word carries the sound. The lower half must stay at its idle
        // value.
        EXPECT_EQ(word & 0xFFFF, 0x800u);
        on += (word >> 16) == 0x800 + 300 ? 1 : 0;
        off += (word >> 16) == 0x800 - 300 ? 1 : 0;
    }
    size_t commandOn = 0;
    for (uint32_t sample : poll)
        commandOn += sample ? 1 : 0;
    // Played at 4800/s, heard at 10,000/s: each on or off stretch of one or two command
    // samples lasts 2-3 or 4-5 line samples; the leading and trailing off parts are longer.
    std::string runs;
    std::vector<size_t> lengths;
    // Splits the samples into runs of equal words: j moves to the first different one, and the
    // next run starts there.
    for (size_t i = 0, j = 0; i < heard.size(); i = j) {
        for (j = i; j < heard.size() && heard[j] == heard[i]; j++) {
        }
        lengths.push_back(j - i);
        runs += ((heard[i] >> 16) > 0x800 ? "+" : "-") + std::to_string(j - i) + " ";
    }
    ASSERT_GT(lengths.size(), 100u) << runs;
    // The first and last runs are left out because they include the off samples around the
    // command. In between, one command sample lasts 10000 / 4800 = 2.08 line samples and two last
    // 4.17.
    for (size_t i = 1; i + 1 < lengths.size(); i++)
        EXPECT_TRUE(lengths[i] >= 2 && lengths[i] <= 5) << i << ": " << runs;
    EXPECT_NEAR(double(on), double(commandOn) * 10000.0 / 4800.0, 15.0) << runs;
    EXPECT_GT(off, on / 2);

    // The card's answer: 132 bit words written to its I/O device, sent by 0x310 = 1 at
    // 26 MHz / (0x303 + 1) = 2400 bit/s.
    std::vector<uint32_t> answer;
    // Every eleventh word is 0, and so is every third; the rest are 0xFFF. Word 1 gives 7 % 3 = 1
    // and is on, word 3 gives 21 % 3 = 0 and is off. Word 131 is on.
    for (int i = 0; i < 132; i++)
        answer.push_back((i % 11 == 0) ? 0 : ((i * 7) % 3 ? 0xFFF : 0));
    CardClient simulator(device("scada_ctl_d"));
    // 26 MHz / 10833 is about 2400 bits a second.
    simulator.write(0x303, 10832);
    const std::vector<uint8_t> answerBytes = wordBytes(answer);
    ASSERT_EQ(carddev_write(simulatorIO, answerBytes.data(), answerBytes.size()),
              ssize_t(answerBytes.size()));
    simulator.write(0x310, 1);
    simulator.read(CARDDEV_REG_BOARD_ID);
    card = control("card 4");
    EXPECT_EQ(cardLine(card, "answers"), "answers 1");
    std::string expected = "last-answer";
    for (uint32_t word : answer)
        expected += " " + std::to_string(word);
    EXPECT_EQ(cardLine(card, "last-answer"), expected);

    const std::vector<uint32_t> line = readSound(simulatorIO, 0x800);
    // The answer begins with an off bit, which is heard below the idle level, so the first word
    // from readSound() is the start of bit 0. 131 bits are 545 line samples; the last bit may fall
    // slightly short.
    ASSERT_GE(line.size(), size_t(131 * 10000 / 2400));
    for (size_t i = 0; i < answer.size(); i++) {
        // Looks at the middle of each bit, away from the edges. A bit lasts 4.17 line samples, so
        // bit 0 is checked at sample 2 and bit 1 at sample 6.
        const size_t at = size_t((double(i) + 0.5) * 10000.0 / 2400.0);
        if (at >= line.size())
            break;
        EXPECT_EQ((line[at] >> 16) > 0x800, answer[i] != 0) << i;
    }
    // The answer is no command: nothing more was heard, and the driver's line is not the
    // simulator's.
    EXPECT_EQ(cardLine(control("card 4"), "heard"), "heard 1");
    EXPECT_THAT(control("card 2"), ::testing::Not(HasSubstr("last-answer")));
    carddev_close(simulatorIO);
    carddev_close(driverIO);
}

TEST_F(ListeningSimulatorCard, PlayHxrPlaysACommandOnTheLine)
{
    // heard is the running total after the command. It rises with the two commands that are played
    // and must stay at 2 through the rejected ones, which shows that a bad argument puts nothing
    // on the line.
    struct Case {
        const char *command;
        const char *reply;
        int heard;
    };
    const Case cases[] = {
        {"line 4 play-hxr 33 3 00 11 00 04", "ok\n", 1},
        {"line 4 play-hxr 0x22 0x41 01 02 03 04", "ok\n", 2},
        {"line 4 play-hxr 33", "error: play-hxr takes an address", 2},
        {"line 4 play-hxr 256 3", "error: play-hxr takes an address", 2},
        {"line 4 play-hxr 33 3 0G", "error: data byte \"0G\" is not hex", 2},
        {"line 4 play-hxr 33 3 100", "error: data byte \"100\" is not hex", 2},
        {"line 4 frobnicate", "error: slot 4 has no gauge line", 2},
    };
    for (const Case &c : cases) {
        EXPECT_THAT(control(c.command), HasSubstr(c.reply)) << c.command;
        EXPECT_EQ(cardLine(control("card 4"), "heard"), "heard " + std::to_string(c.heard)) << c.command;
    }
}
