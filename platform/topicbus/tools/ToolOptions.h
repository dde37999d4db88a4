// Command-line reading shared by the bus tools: "--name value" options and plain words.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct ToolOptions {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> flags;
    std::string error;

    // valueOptions take a value ("--count 5"); anything else starting with "--" is a flag.
    ToolOptions(int argc, char **argv, const std::vector<std::string> &valueOptions)
    {
        for (int i = 1; i < argc; ++i) {
            std::string word = argv[i];
            if (word.rfind("--", 0) != 0) {
                words.push_back(word);
                continue;
            }
            bool takesValue = false;
            for (const std::string &name : valueOptions)
                takesValue = takesValue || name == word;
            if (!takesValue) {
                flags.push_back(word);
            } else if (i + 1 < argc) {
                values.emplace_back(word, argv[++i]);
            } else {
                error = word + " needs a value";
            }
        }
    }

    bool flag(const char *name) const
    {
        for (const std::string &f : flags)
            if (f == name)
                return true;
        return false;
    }

    // The option's value as a non-negative integer; fallback when absent, -1 when malformed.
    long number(const char *name, long fallback) const
    {
        for (const auto &option : values) {
            if (option.first != name)
                continue;
            char *end = nullptr;
            long value = strtol(option.second.c_str(), &end, 10);
            if (option.second.empty() || *end != '\0' || value < 0)
                return -1;
            return value;
        }
        return fallback;
    }
};
