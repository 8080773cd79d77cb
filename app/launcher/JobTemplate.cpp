/*
 * Turns template text into a tree of nodes and writes that tree out with a caller's values. Parser
 * reads the text once from left to right and recurses for each if or range, so nesting in the text
 * becomes nesting in the nodes; pipeline checks one action's words and stores its field and
 * functions. Renderer walks the tree later, looks fields up by name and hands the current range
 * element down as dot. Syntax errors therefore show in parse, while unknown fields and wrong value
 * types show only in render.
 */
#include "app/launcher/JobTemplate.h"

#include <cctype>

namespace launcher {

// One node of a template: text, an output action, or an if/range block.
struct JobTemplate::Node {
    // Text is the default because addText sets no kind; the parser sets it for the other nodes.
    enum Kind { Text, Output, If, Range } kind = Text;
    std::string text;                   // Text
    std::string field;                  // "" for "." (the current element)
    std::vector<std::string> functions; // applied in order: "html", "bool"
    // Without an else part, otherwise stays empty and renders nothing.
    std::vector<std::unique_ptr<Node>> body, otherwise;
};

// Goes through the input once and never rereads its own output, so the ampersand of an added
// reference is not escaped again: a&b gives a&#38;b. A second call on the result would escape it
// again.
std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&#38;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&#39;"; break;
            case '"': out += "&#34;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

using Node = JobTemplate::Node;
using Nodes = std::vector<std::unique_ptr<Node>>;

// Makes each bar a word of its own even without blanks around it: .Name|html and .Name | html give
// the same three words.
std::vector<std::string> words(const std::string& action) {
    std::vector<std::string> out;
    std::string word;
    for (char c : action) {
        if (isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) out.push_back(word), word.clear();
        } else if (c == '|') {
            if (!word.empty()) out.push_back(word), word.clear();
            out.push_back("|");
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// Names have one level: .UserName passes, .a.b and a word without the leading dot do not.
bool isField(const std::string& word) {
    if (word == ".") return true;
    if (word.size() < 2 || word[0] != '.') return false;
    for (size_t i = 1; i < word.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(word[i])) && word[i] != '_') return false;
    return true;
}

bool isFunction(const std::string& word) { return word == "html" || word == "bool"; }

// A pipeline: "FIELD", "FUNC FIELD" or "FIELD | FUNC | FUNC ...".
Error pipeline(const std::vector<std::string>& w, size_t from, Node& node) {
    // from is 1 for if and range, to skip the keyword, and 0 for an output action; an if with
    // nothing after it ends in the error below.
    std::vector<std::string> rest(w.begin() + static_cast<long>(from), w.end());
    if (rest.empty()) return Error("template: missing value");
    size_t i = 0;
    std::vector<std::string> prefix;
    if (isFunction(rest[0])) {
        if (rest.size() < 2) return Error("template: " + rest[0] + " needs an argument");
        prefix.push_back(rest[0]);
        i = 1;
    }
    // rest[i] exists here: i is 0 with rest not empty, or 1 after the size check above.
    if (!isField(rest[i])) return Error("template: unexpected \"" + rest[i] + "\"");
    // The dot goes because the keys of Data have none: .Name is looked up as Name.
    node.field = rest[i] == "." ? "" : rest[i].substr(1);
    ++i;
    // The function in front runs before those behind the bars: bool .X | html applies bool, then
    // html.
    node.functions = prefix;
    while (i < rest.size()) {
        // From here the words come in pairs, a bar and a function; a bar at the end or a second
        // field is refused.
        if (rest[i] != "|" || i + 1 >= rest.size() || !isFunction(rest[i + 1]))
            return Error("template: unexpected \"" + rest[i] + "\"");
        node.functions.push_back(rest[i + 1]);
        i += 2;
    }
    return {};
}

// Nested list calls share one read position, so an outer block goes on where the inner one
// stopped. The text is held by reference and must outlive the parser.
class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    // Parses until "end"/"else" (inside a block) or the end of the text; `closer` gets the
    // word that ended the list.
    Error list(Nodes& nodes, int depth, std::string& closer) {
        // parse starts at 0, so 32 blocks inside one another pass and the 33rd is refused. This
        // also bounds the recursion of Renderer::nodes.
        if (depth > JobTemplate::kMaxDepth) return Error("template: nested too deeply");
        while (m_pos < m_text.size()) {
            size_t open = m_text.find("{{", m_pos);
            std::string text = m_text.substr(m_pos, open == std::string::npos ? std::string::npos : open - m_pos);
            if (open == std::string::npos) {
                addText(nodes, text);
                m_pos = m_text.size();
                break;
            }
            size_t inner = open + 2;
            // The minus counts only with a blank behind it. Text made of blanks alone shrinks to
            // nothing here, and addText then adds no node.
            if (m_text.compare(inner, 2, "- ") == 0) {
                while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
                inner += 2;
            }
            addText(nodes, text);
            size_t close = m_text.find("}}", inner);
            if (close == std::string::npos) return Error("template: unclosed action");
            std::string action = m_text.substr(inner, close - inner);
            // Moved on before the words are examined, so that after an end or else the enclosing
            // call resumes right behind the braces.
            m_pos = close + 2;
            if (action.size() >= 2 && action.compare(action.size() - 2, 2, " -") == 0) {
                action.resize(action.size() - 2);
                while (m_pos < m_text.size() && isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
            }
            auto w = words(action);
            if (w.empty()) return Error("template: missing value");
            // The caller judges whether the closing word fits: a block accepts one else and then
            // end, the top level accepts neither.
            if (w[0] == "end" || w[0] == "else") {
                if (w.size() != 1) return Error("template: unexpected words after " + w[0]);
                closer = w[0];
                return {};
            }
            auto node = std::make_unique<Node>();
            if (w[0] == "if" || w[0] == "range") {
                node->kind = w[0] == "if" ? Node::If : Node::Range;
                if (Error e = pipeline(w, 1, *node)) return e;
                std::string end;
                if (Error e = list(node->body, depth + 1, end)) return e;
                if (end == "else") {
                    if (Error e = list(node->otherwise, depth + 1, end)) return e;
                    if (end == "else") return Error("template: second else");
                }
                // end is empty when the text ran out inside the block, since list clears closer
                // there.
                if (end != "end") return Error("template: unexpected EOF in " + w[0]);
            } else {
                node->kind = Node::Output;
                if (Error e = pipeline(w, 0, *node)) return e;
            }
            nodes.push_back(std::move(node));
        }
        closer.clear();
        return {};
    }

private:
    static void addText(Nodes& nodes, const std::string& text) {
        if (text.empty()) return;
        auto node = std::make_unique<Node>();
        node->text = text;
        nodes.push_back(std::move(node));
    }
    const std::string& m_text;
    size_t m_pos = 0;
};

// Made anew for each render, so steps counts the nodes of one run across all nested calls; it is
// mutable because the walking methods are const.
struct Renderer {
    const JobTemplate::Data& data;
    std::string& out;
    mutable size_t steps = 0;

    // Works on a copy in v, so the functions leave the caller's data unchanged.
    Error value(const Node& node, const JobTemplate::Value* dot, JobTemplate::Value& v) const {
        if (node.field.empty()) {
            if (!dot) return Error("template: no current element for \".\"");
            v = *dot;
        } else {
            auto it = data.find(node.field);
            if (it == data.end()) return Error("template: can't evaluate field " + node.field);
            v = it->second;
        }
        for (const auto& f : node.functions) {
            if (f == "bool") {
                const bool* b = std::get_if<bool>(&v);
                if (!b) return Error("template: bool of a value that is not a bool");
                // The value is a text from here on: a following html accepts it, a second bool
                // refuses it.
                v = std::string(*b ? "true" : "false");
            } else {
                std::string text;
                if (Error e = asText(v, text)) return e;
                v = xmlEscape(text);
            }
        }
        return {};
    }
    static Error asText(const JobTemplate::Value& v, std::string& text) {
        if (const auto* s = std::get_if<std::string>(&v)) {
            text = *s;
        } else if (const auto* b = std::get_if<bool>(&v)) {
            text = *b ? "true" : "false";
        } else {
            return Error("template: a list cannot be printed");
        }
        return {};
    }
    static bool truth(const JobTemplate::Value& v) {
        if (const auto* s = std::get_if<std::string>(&v)) return !s->empty();
        if (const auto* b = std::get_if<bool>(&v)) return *b;
        // Only the list alternative is left here, so the get matches.
        return !std::get<std::vector<std::string>>(v).empty();
    }
    Error nodes(const Nodes& list, const JobTemplate::Value* dot) const {
        for (const auto& node : list) {
            // Nested ranges multiply: bound the work and the text, not only the nesting.
            if (++steps > JobTemplate::kMaxSteps || out.size() > JobTemplate::kMaxOutput)
                return Error("template: output too large");
            if (node->kind == Node::Text) {
                out += node->text;
                continue;
            }
            JobTemplate::Value v;
            if (Error e = value(*node, dot, v)) return e;
            if (node->kind == Node::Output) {
                std::string text;
                if (Error e = asText(v, text)) return e;
                out += text;
            } else if (node->kind == Node::If) {
                if (Error e = nodes(truth(v) ? node->body : node->otherwise, dot)) return e;
            } else {
                const auto* items = std::get_if<std::vector<std::string>>(&v);
                if (!items) return Error("template: range over a value that is not a list");
                if (items->empty()) {
                    if (Error e = nodes(node->otherwise, dot)) return e;
                }
                for (const auto& item : *items) {
                    // Dot points at a Value, so each text is wrapped in one that lives for this
                    // pass. An inner range passes its own dot down, and the outer one holds again
                    // afterwards.
                    JobTemplate::Value element = item;
                    if (Error e = nodes(node->body, &element)) return e;
                }
            }
        }
        return {};
    }
};

}  // namespace

// Defaulted here, where Node is complete, because destroying the vector's unique_ptr elements
// needs the full type.
JobTemplate::JobTemplate() = default;
JobTemplate::~JobTemplate() = default;
JobTemplate::JobTemplate(JobTemplate&&) noexcept = default;
JobTemplate& JobTemplate::operator=(JobTemplate&&) noexcept = default;

// After an error, parsed keeps the top-level nodes finished before it, so render it only after
// success.
Error JobTemplate::parse(const std::string& text, JobTemplate& parsed) {
    parsed.m_nodes.clear();
    Parser parser(text);
    std::string closer;
    if (Error e = parser.list(parsed.m_nodes, 0, closer)) return e;
    if (!closer.empty()) return Error("template: unexpected {{" + closer + "}}");
    return {};
}

// Appends to out without clearing it, and text already there counts toward kMaxOutput. Dot starts
// as null, so {{.}} outside a range is an error.
Error JobTemplate::render(const Data& data, std::string& out) const {
    Renderer renderer{data, out};
    return renderer.nodes(m_nodes, nullptr);
}

}  // namespace launcher
