#pragma once

#include <map>
#include <string>
#include <vector>

// How an option is declared (passed as a plain integer; any other number behaves as
// OPTION_OPTIONAL).
enum OptionMode { OPTION_REQUIRED = 0, OPTION_OPTIONAL = 1, OPTION_FLAG = 2 };

// One declared option.
struct OptionSpec {
    std::string shortName;  // empty, or "-" and one character other than "-"
    std::string longName;   // empty, or "--" and at least one character
    std::string description;
    bool isFlag = false;
    bool isRequired = false;
    bool seen = false;  // matched by the parse
};

// The table a parse gives: one value per option under its short and its long name
// ("1"/"0" for flags, the text or "" for the others). Owns its copy.
class ParsedOptions {
public:
    // The value under a short or long name; a name not in the table is added with the
    // empty value and reads as "".
    std::string get(const std::string& name);
    bool isOk() const { return m_ok; }

private:
    friend class OptionParser;
    std::map<std::string, std::string> m_values;
    bool m_ok = false;
};

// The hub's small command-line parser. Create it on argc/argv, declare every option,
// parse once, then read the values; the help listing may be printed any time after the
// declarations. It never prints an error. Main thread, start-up only.
class OptionParser {
public:
    // Copies the arguments and normalises them: items holding "=" are split at the first
    // "=" (an empty right side is dropped), then clusters such as "-dz" become "-d", "-z".
    OptionParser(int argc, const char* const* argv);

    // False when the declaration is rejected (no name; a malformed short or long name;
    // "-h"/"--help"; no description; a name declared before). A rejection makes every
    // later parse fail with an empty table.
    bool addOption(const std::string& shortName, const std::string& longName, const std::string& description,
                   int mode);

    // Matches the items against the options; the last occurrence wins. Fails (isOk false)
    // after a rejected declaration, when an option that takes a value is the last item,
    // or when a required option is missing. A lone "-h" or "--help" prints the listing
    // and ends the process with status 0.
    ParsedOptions parse();

    // The help listing on standard output; helpText() gives the same bytes.
    void printHelp() const;
    std::string helpText() const;

    const std::vector<std::string>& items() const { return m_items; }
    int itemCount() const { return m_itemCount; }

private:
    int m_itemCount = 0;
    std::vector<std::string> m_items;
    std::vector<OptionSpec> m_options;
    bool m_declarationFailed = false;
};
