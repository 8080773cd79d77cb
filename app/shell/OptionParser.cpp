/*
 * Turns a command line into a table of option values and builds the matching help text. The
 * constructor flattens the arguments into plain items, so that parse only has to compare whole
 * strings and take the next item as a value. Declarations collect in m_options, which parse and
 * helpText both walk in declaration order. A rejected declaration sets a flag that parse tests
 * first, so a caller can check the result once instead of after each addOption. Items that match
 * no option are passed over without failing the parse.
 */
#include "app/shell/OptionParser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The internal process-type option, left out of the listing.
const std::string kHiddenShortName = "-t";
// addOption refuses these names, so the listing writes their row itself. Their 10 characters are
// also the smallest width of the name column.
const std::string kHelpNames = "-h, --help";

// Puts each value right behind its name: "-p=/x" becomes "-p" and "/x", the same items that two
// separate arguments give.
void splitAtEquals(std::vector<std::string>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        size_t at = items[i].find('=');
        if (at == std::string::npos) continue;
        std::string value = items[i].substr(at + 1);
        items[i].resize(at);
        // The walk goes on with the value, which is split again when it holds "=".
        if (!value.empty()) items.insert(items.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(value));
    }
}

// A lone "-", a plain short name such as "-d" and whatever starts with "--" are no clusters and
// stay whole.
bool isCluster(const std::string& item) { return item.size() > 2 && item[0] == '-' && item[1] != '-'; }

void splitClusters(std::vector<std::string>& items) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (std::string& item : items) {
        if (!isCluster(item)) {
            out.push_back(std::move(item));
            continue;
        }
        for (size_t k = 1; k < item.size(); ++k) out.push_back(std::string("-") + item[k]);
    }
    items = std::move(out);
}

// The 2 is the ", " that the listing puts between two names, so it must change together with the
// joining in helpText: "-p" and "--path" give 2 + 2 + 6 = 10.
size_t nameWidth(const OptionSpec& option) {
    if (!option.shortName.empty() && !option.longName.empty()) {
        return option.shortName.size() + 2 + option.longName.size();
    }
    return option.shortName.size() + option.longName.size();
}

}  // namespace

std::string ParsedOptions::get(const std::string& name) { return m_values[name]; }

OptionParser::OptionParser(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) m_items.emplace_back(argv[i] ? argv[i] : "");
    // Must come before the clusters are split: "-dz=5" gives "-dz" and "5", then "-d", "-z" and
    // "5", so the value still follows its option. In the other order "=" and "5" would be taken
    // for letters of the cluster.
    splitAtEquals(m_items);
    splitClusters(m_items);
    m_itemCount = static_cast<int>(m_items.size());
}

bool OptionParser::addOption(const std::string& shortName, const std::string& longName,
                             const std::string& description, int mode) {
    auto reject = [this] {
        m_declarationFailed = true;
        return false;
    };
    if (shortName.empty() && longName.empty()) return reject();
    // A longer short name could never match, since the constructor breaks such items into
    // two-character ones.
    if (!shortName.empty() && (shortName.size() != 2 || shortName[0] != '-' || shortName[1] == '-')) return reject();
    if (!longName.empty() && (longName.size() < 3 || !longName.starts_with("--"))) return reject();
    if (shortName == "-h" || longName == "--help") return reject();
    if (description.empty()) return reject();
    for (const OptionSpec& option : m_options) {
        if (option.shortName == shortName || option.longName == longName) return reject();
    }
    OptionSpec option;
    option.shortName = shortName;
    option.longName = longName;
    option.description = description;
    option.isFlag = mode == OPTION_FLAG;
    option.isRequired = mode == OPTION_REQUIRED;
    m_options.push_back(std::move(option));
    return true;
}

ParsedOptions OptionParser::parse() {
    ParsedOptions result;
    if (m_declarationFailed) return result;
    // The count includes the program name. Next to other items "-h" matches no option and is
    // passed over.
    if (m_itemCount == 2 && (m_items[1] == "-h" || m_items[1] == "--help")) {
        printHelp();
        fflush(stdout);
        exit(0);
    }
    std::map<std::string, std::string>& values = result.m_values;
    for (const OptionSpec& option : m_options) {
        const char* initial = option.isFlag ? "0" : "";
        values[option.shortName] = initial;
        values[option.longName] = initial;
    }
    bool failed = false;
    for (int i = 1; i < m_itemCount; ++i) {
        for (OptionSpec& option : m_options) {
            // The branch for a missing value moves i past the last item while this loop goes on,
            // so the bound is tested again before the item is read.
            if (i >= m_itemCount) break;
            const std::string& item = m_items[static_cast<size_t>(i)];
            // An empty item never names an option that lacks one of its names.
            if (item.empty() || (item != option.shortName && item != option.longName)) continue;
            std::string value;
            if (option.isFlag) {
                value = "1";
            } else if (i + 1 < m_itemCount) {
                value = m_items[static_cast<size_t>(++i)];
            } else {
                ++i;
                failed = true;
            }
            values[option.shortName] = value;
            values[option.longName] = value;
            option.seen = true;
        }
    }
    // An option with a single name has also written its value under the empty key; that entry
    // belongs to no option.
    values.erase("");
    if (!failed) {
        // Only the name has to occur: a required option given an empty text counts as present.
        failed = std::any_of(m_options.begin(), m_options.end(),
                             [](const OptionSpec& option) { return option.isRequired && !option.seen; });
    }
    result.m_ok = !failed;
    return result;
}

std::string OptionParser::helpText() const {
    size_t width = kHelpNames.size();
    // No name is wider than this maximum, which keeps the unsigned subtractions below from
    // wrapping.
    for (const OptionSpec& option : m_options) width = std::max(width, nameWidth(option));

    std::string text = "Usage: " + (m_items.empty() ? std::string() : m_items[0]) + " [-h,--help] ";
    for (const OptionSpec& option : m_options) {
        if (option.shortName == kHiddenShortName) continue;
        std::string names = option.shortName.empty() || option.longName.empty()
                                ? option.shortName + option.longName
                                : option.shortName + "," + option.longName;
        text += option.isRequired ? names : "[" + names + "]";
        text += " ";
    }
    text += "\n\nArguments:\n";
    text += "    " + kHelpNames + std::string(width + 4 - kHelpNames.size(), ' ') + "Show this help message and exit\n";
    for (const OptionSpec& option : m_options) {
        if (option.shortName == kHiddenShortName) continue;
        std::string names = option.shortName.empty() || option.longName.empty()
                                ? option.shortName + option.longName
                                : option.shortName + ", " + option.longName;
        text += "    " + names + std::string(width + 4 - nameWidth(option), ' ') + option.description + "\n";
    }
    return text;
}

void OptionParser::printHelp() const { fputs(helpText().c_str(), stdout); }
