// Reads the rack description file (format in RackFile.h).
#include "RackFile.h"
#include "CardModels.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

// Gives true only when the whole text is one number that fits 32 bits; value keeps its old content
// otherwise. Base 0 lets the prefix choose the radix, so "0x10" gives 16 and "10" gives 10.
bool parseWord(const std::string &text, uint32_t &value)
{
    // strtoull takes a sign and wraps a negative number round to a large positive one, so signs
    // are refused first. An empty text would otherwise pass as 0.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // strtoull sets errno on overflow but doesn't clear it on success, so an old error would make
    // a good number fail.
    errno = 0;
    char *end = nullptr;
    unsigned long long parsed = strtoull(text.c_str(), &end, 0);
    // Text left over, as in "12ms", is refused, and so is 4294967296, one more than 32 bits hold.
    if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// Unlike parseWord, this writes value even when it returns false, so callers may use the number
// only after a true result.
static bool parseNumber(const std::string &text, double &value)
{
    char *end = nullptr;
    value = strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

// Reads the whole file into memory and leaves the parsing to parseRackText. The path becomes the
// file name in its messages; a file that can't be opened is reported without a line number.
bool parseRackFile(const std::string &path, const std::string &stateDir, RackDescription &rack,
                   std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot read the rack file";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parseRackText(text.str(), path, stateDir, rack, error);
}

// Goes through the text once, and stops at the first bad line. Results are added to rack as they
// are read, so after a failure it holds the settings before that line, and its lists are not
// cleared at the start.
bool parseRackText(const std::string &text, const std::string &fileName, const std::string &stateDir,
                   RackDescription &rack, std::string &error)
{
    rack.fileName = fileName;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    // Null until the first "slot" line, and this alone decides whether a line is a rack or a card
    // setting. It points into rack.cards, where push_back may move the elements, so it is taken
    // anew after each card is added.
    CardDescription *card = nullptr;
    std::set<int> slotsSeen;
    // Always returns false, so that a caller can report and leave in one statement. The line
    // number is captured by reference and is the current one at each call.
    auto fail = [&](const std::string &what) {
        error = fileName + ":" + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    auto resolve = [&](const std::string &path) { return path[0] == '/' ? path : stateDir + "/" + path; };

    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so that messages match the lines of
        // the file.
        lineNumber++;
        // A '#' cuts the line wherever it stands, so file names in a rack file can't contain one.
        // Nor can they contain spaces, as the words are split at white space.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        const std::string &key = words[0];
        // Counts the words after the key. It stands first in the conditions below, so that
        // words[1] and words[2] are read only when they exist.
        auto need = [&](size_t count) { return words.size() == count + 1; };
        uint32_t a = 0, b = 0;
        double number = 0;

        if (key == "slot") {
            if (!need(2))
                return fail("\"slot\" takes a slot number and a card type");
            if (!parseWord(words[1], a) || a < 1 || a > 7)
                return fail("slot must be 1..7, not \"" + words[1] + "\"");
            if (!slotsSeen.insert(static_cast<int>(a)).second)
                return fail("slot " + words[1] + " is described twice");
            CardDescription description;
            description.slot = static_cast<int>(a);
            // Type names are tried first. A bare board ID needs the 0x prefix, so "2817" is an
            // unknown type while "0x0B01" is accepted and leaves typeName empty.
            if (const RackCardType *type = findCardType(words[2])) {
                description.typeName = type->name;
                description.boardId = type->boardId;
            } else if (parseWord(words[2], b) && words[2].rfind("0x", 0) == 0) {
                description.boardId = b;
            } else {
                return fail("unknown card type \"" + words[2] + "\" (known: " + cardTypeNames() +
                            ", or a board ID in hex)");
            }
            // The default image, for example slot3.flash in the state folder; a later "flash" line
            // replaces it.
            description.flashPath = resolve("slot" + std::to_string(a) + ".flash");
            rack.cards.push_back(description);
            card = &rack.cards.back();
            continue;
        }
        // After the first "slot" line this branch is not taken again, so a rack setting further
        // down is refused as an unknown card setting.
        if (!card) {
            if (key == "die-temperature" || key == "ambient-temperature") {
                if (!need(1) || !parseNumber(words[1], number))
                    return fail("\"" + key + "\" takes one number");
                (key == "die-temperature" ? rack.dieTemperature : rack.ambientTemperature) = number;
            } else if (key == "flash-program-us" || key == "flash-erase-ms") {
                if (!need(1) || !parseWord(words[1], a))
                    return fail("\"" + key + "\" takes one whole number");
                (key == "flash-program-us" ? rack.pageProgramMicros : rack.sectorEraseMillis) = a;
            } else if (key == "firmware-dir") {
                if (!need(1))
                    return fail("\"firmware-dir\" takes one folder");
                // Folders and images are kept as written; only flash paths are taken against the
                // state folder.
                rack.firmwareDirs.push_back(words[1]);
            } else if (key == "image") {
                if (!need(2) || !parseWord(words[2], a))
                    return fail("\"image\" takes a bit file and its FPGA version");
                rack.images.push_back({words[1], a});
            } else {
                return fail("unknown rack setting \"" + key + "\" (card settings follow a \"slot\" line)");
            }
            continue;
        }
        if (key == "fpga") {
            if (!need(1) || !parseWord(words[1], a))
                return fail("\"fpga\" takes one 32-bit version");
            // Replaces all 32 bits, so a "subtype" line has an effect only after the "fpga" line.
            card->fpgaVersion = a;
        } else if (key == "subtype") {
            if (!need(1) || !parseWord(words[1], a) || a > 0xFFFF)
                return fail("\"subtype\" takes one 16-bit number");
            // Keeps the lower half: version 0x00000A05 with subtype 0x0001 becomes 0x00010A05.
            card->fpgaVersion = (card->fpgaVersion & 0xFFFF) | (a << 16);
        } else if (key == "board-id") {
            if (!need(1) || !parseWord(words[1], a))
                return fail("\"board-id\" takes one 32-bit number");
            card->boardId = a;
        } else if (key == "flash") {
            if (!need(1))
                return fail("\"flash\" takes one file name");
            card->flashPath = resolve(words[1]);
        } else if (key == "register") {
            if (!need(2) || !parseWord(words[1], a) || a > 0xFFFF || !parseWord(words[2], b))
                return fail("\"register\" takes a 16-bit register and a 32-bit value");
            // A register named twice is kept twice, in file order.
            card->registers.emplace_back(static_cast<uint16_t>(a), b);
        } else if (key == "stream-rate") {
            if (!need(1) || !parseWord(words[1], a) || a > 1000000)
                return fail("\"stream-rate\" takes samples per second, 0..1000000");
            card->streamRate = a;
        } else if (key == "stream-word") {
            if (!need(1) || !parseWord(words[1], a))
                return fail("\"stream-word\" takes one 32-bit word");
            card->streamWord = a;
        } else if (key == "marker") {
            if (!need(1) || (words[1] != "on" && words[1] != "off"))
                return fail("\"marker\" takes on or off");
            card->marker = words[1] == "on";
        } else if (key == "listen") {
            if (!need(1) || !parseWord(words[1], a) || a < 1 || a > 7)
                return fail("\"listen\" takes a slot 1..7");
            card->listenSlot = static_cast<int>(a);
        } else if (key == "gauge") {
            // The words are stored unchecked, and may be none. gaugeLines gets one entry for each
            // gauge, so the same index in both lists belongs together.
            card->gauges.emplace_back(words.begin() + 1, words.end());
            card->gaugeLines.push_back(lineNumber);
        } else if (key == "cal-block") {
            if (!need(1))
                return fail("\"cal-block\" takes valid, bad-crc, bad-magic or erased");
            // The kind is not compared with the known ones here; its line number is kept beside
            // it. The last such line wins.
            card->calBlock = words[1];
            card->calBlockLine = lineNumber;
        } else if (key == "input" || key == "input-fault" || key == "output-fault") {
            if (!need(2) || !parseWord(words[1], a) || a > 7 || !parseWord(words[2], b))
                return fail("\"" + key + "\" takes a line number and a value");
            // The key is stored as the value's name, which tells the three kinds apart in one
            // list.
            card->values.push_back({key, static_cast<int>(a), b, lineNumber});
        } else {
            return fail("unknown card setting \"" + key + "\"");
        }
    }
    // A text without any slot is valid too and adds no cards.
    return true;
}
