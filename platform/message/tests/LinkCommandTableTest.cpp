// The link's command table: one name and one number per command.
#include "LinkCommandTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace
{

// Reads the command table's source text row by row and checks that no name or number occurs twice,
// then compares a few rows with the compiled constants to show that the text and the build agree.
// A second test pins chosen numbers, so that renumbering a command fails here.
struct Row {
    std::string name;
    int number;
    int line;
};

// The rows "NAME = 0x1234," of the table as written.
std::vector<Row> tableRows()
{
    std::ifstream header(LINK_COMMAND_TABLE);
    EXPECT_TRUE(header.is_open()) << LINK_COMMAND_TABLE;
    // Only hexadecimal values followed by a comma match; the group captures are the name and the
    // number with its 0x prefix.
    const std::regex row(R"(^\s*(\w+)\s*=\s*(0x[0-9A-Fa-f]+),)");
    std::vector<Row> rows;
    std::string text;
    // Counts from 1, as editors do, so a failure can point at the row.
    for (int line = 1; std::getline(header, text); ++line) {
        std::smatch match;
        if (std::regex_search(text, match, row))
            rows.push_back({match[1], int(std::stoul(match[2], nullptr, 16)), line});
    }
    return rows;
}

TEST(LinkCommandTable, EveryCommandHasItsOwnNumberAndName)
{
    std::map<int, std::string> byNumber;
    std::map<std::string, int> byName;
    for (const Row &row : tableRows()) {
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.name);
        // The second spelling is let through because MESASGE_GET_AUTH is written that way in the
        // table.
        EXPECT_TRUE(row.name.rfind("MESSAGE_", 0) == 0 || row.name.rfind("MESASGE_", 0) == 0)
            << "a command without its MESSAGE_ name";
        // emplace keeps the first entry on a clash, so number.first names the earlier command with
        // this number.
        const auto number = byNumber.emplace(row.number, row.name);
        EXPECT_TRUE(number.second) << "the number is also " << number.first->second;
        EXPECT_TRUE(byName.emplace(row.name, row.number).second) << "the name is written twice";
    }
    // The rows read are the compiled table's.
    const std::pair<const char *, int> known[] = {
        {"MESSAGE_NOP", MESSAGE_NOP},
        {"MESSAGE_FILE_OPEN", MESSAGE_FILE_OPEN},
        {"MESSAGE_REORDER_GAUGE", MESSAGE_REORDER_GAUGE},
        {"MESSAGE_INTERACTIVE_LAUNCH", MESSAGE_INTERACTIVE_LAUNCH},
        {"MESSAGE_UNWATCH_DEBUG_MESSAGES", MESSAGE_UNWATCH_DEBUG_MESSAGES}};
    for (const auto &[name, number] : known) {
        // Stops before at() would throw on a name the text did not yield, for example when the
        // table could not be opened.
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_EQ(byName.at(name), number) << name;
    }
}

// The numbers a first unit and desktop agreed on stay where they are.
TEST(LinkCommandTable, NumbersKeepTheirPlace)
{
    EXPECT_EQ(MESSAGE_VERSION, 0x1003);
    EXPECT_EQ(MESASGE_GET_AUTH, 0x1012);
    EXPECT_EQ(MESSAGE_SERIAL_LOG_DATA, 0x1241);
    EXPECT_EQ(MESSAGE_FILE_TRUNCATE, 0x1405);
    EXPECT_EQ(MESSAGE_NOTIFICATION_DELETED, 0x16C2);
    EXPECT_EQ(MESSAGE_GAUGEDRIVER_LINE_DATA, 0x2000);
    EXPECT_EQ(MESSAGE_VKDIO_OUTPUT_VALUES, 0x2343);
    EXPECT_EQ(MESSAGE_MODBUSMASTER_READ_REGISTERS, 0x241F);
    EXPECT_EQ(MESSAGE_CELLMODEM_WIFI_STATE, 0x2A84);
    EXPECT_EQ(MESSAGE_DEBUG_TEXT, 0x8001);
}

} // namespace
