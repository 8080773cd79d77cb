#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/launcher/Error.h"

namespace launcher {

// A small text template for job and unit files. Text is copied; actions sit in "{{" "}}"
// ("{{-" and "-}}" also drop the blanks and line ends before or after them):
//   {{.Name}}  {{.}}  {{html .Name}}  {{bool .KeepAlive}}  {{.Name | html}}
//   {{if .UserName}} ... {{else}} ... {{end}}   {{range .Arguments}} ... {{.}} ... {{end}}
// `html` escapes & < > ' " as character references; `bool` prints true or false. A value
// is a text, a bool or a list of texts; `if` holds for a non-empty text or list and true.
class JobTemplate {
public:
    using Value = std::variant<std::string, bool, std::vector<std::string>>;
    using Data = std::map<std::string, Value>;

    // Nesting of if/range deeper than this is refused.
    static constexpr int kMaxDepth = 32;
    // Rendering stops with an error past this many nodes rendered or this much text.
    static constexpr size_t kMaxSteps = 1 << 20;
    static constexpr size_t kMaxOutput = 1 << 20;

    JobTemplate();
    ~JobTemplate();
    JobTemplate(JobTemplate&&) noexcept;
    JobTemplate& operator=(JobTemplate&&) noexcept;

    // Parses `text`; an error names what did not parse (a template that does not parse is
    // returned, never fatal).
    static Error parse(const std::string& text, JobTemplate& parsed);
    // Renders into `out`; an unknown field or a misused value is an error (out then holds
    // what was rendered so far).
    Error render(const Data& data, std::string& out) const;

    struct Node;

private:
    std::vector<std::unique_ptr<Node>> m_nodes;
};

// The XML escape of `text` (& < > ' " as character references).
std::string xmlEscape(const std::string& text);

}  // namespace launcher
