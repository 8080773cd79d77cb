// The job-file template: what it renders and what it refuses (returned, never fatal).

#include <gtest/gtest.h>

#include "app/launcher/JobTemplate.h"

using namespace launcher;

namespace {

// Shared by the rendering and the refusal cases. It holds text, booleans and lists, with an empty
// text and an empty list for the else branches; "a&b" and "<y>" carry markup characters, so a
// missing or doubled escape shows in the result.
const JobTemplate::Data kData{{"Name", std::string("a&b")},
                              {"Empty", std::string()},
                              {"On", true},
                              {"Off", false},
                              {"List", std::vector<std::string>{"x", "<y>"}},
                              {"None", std::vector<std::string>{}}};

struct RenderCase {
    const char* name;
    const char* text;
    const char* rendered;
    friend void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }
};

class TemplateRenders : public ::testing::TestWithParam<RenderCase> {};

TEST_P(TemplateRenders, AsWritten) {
    JobTemplate parsed;
    // A false error means success. The test stops here on failure, because rendering a template
    // that did not parse would tell nothing.
    ASSERT_FALSE(JobTemplate::parse(GetParam().text, parsed));
    std::string out;
    Error error = parsed.render(kData, out);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(out, GetParam().rendered);
}

// Fields are written as they are unless html is asked for, directly or through the pipe. Within a
// range the dot is the current element, so "x" and "<y>" give "<x>" and "<&lt;y&gt;>", the outer
// brackets being literal text. Empty text counts as false. In Trim the dashes remove the spaces
// and newlines on their side, which leaves "a", "a&b" and "b", joined as "aa&bb".
INSTANTIATE_TEST_SUITE_P(
    Template, TemplateRenders,
    ::testing::Values(RenderCase{"PlainText", "no actions", "no actions"},
                      RenderCase{"Field", "[{{.Name}}]", "[a&b]"},
                      RenderCase{"Html", "{{html .Name}}", "a&#38;b"},
                      RenderCase{"PipeToHtml", "{{.Name | html}}", "a&#38;b"},
                      RenderCase{"Bool", "{{bool .On}}/{{bool .Off}}", "true/false"},
                      RenderCase{"Range", "{{range .List}}<{{html .}}>{{end}}", "<x><&lt;y&gt;>"},
                      RenderCase{"RangeElse", "{{range .None}}x{{else}}none{{end}}", "none"},
                      RenderCase{"IfText", "{{if .Name}}yes{{end}}{{if .Empty}}no{{else}}else{{end}}", "yeselse"},
                      RenderCase{"IfBool", "{{if .Off}}on{{else}}off{{end}}", "off"},
                      RenderCase{"Trim", "a  \n  {{- .Name -}}  \n  b", "aa&bb"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* text;
    bool atParse;  // else when rendering
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class TemplateRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TemplateRefuses, WithAnError) {
    JobTemplate parsed;
    Error parsing = JobTemplate::parse(GetParam().text, parsed);
    // Checks the stage as well as the refusal: a rendering case that already failed in parse would
    // fail here, with the parser's message shown.
    EXPECT_EQ(static_cast<bool>(parsing), GetParam().atParse) << parsing.message();
    if (parsing) return;
    std::string out;
    EXPECT_TRUE(parsed.render(kData, out));
}

// The cases marked true are wrong in their form and need no data to be refused. The others are
// well formed and fail only against kData, where Nope is missing, Name is text rather than a
// boolean or a list, and a dot outside a range has no element to stand for.
INSTANTIATE_TEST_SUITE_P(
    Template, TemplateRefuses,
    ::testing::Values(RefusedCase{"Unclosed", "{{.Name", true},
                      RefusedCase{"Empty", "{{}}", true},
                      RefusedCase{"UnknownFunction", "{{printf .Name}}", true},
                      RefusedCase{"StrayEnd", "{{end}}", true},
                      RefusedCase{"MissingEnd", "{{if .Name}}x", true},
                      RefusedCase{"TwoElses", "{{if .On}}{{else}}{{else}}{{end}}", true},
                      RefusedCase{"BadPipe", "{{.Name | .Name}}", true},
                      RefusedCase{"UnknownField", "{{.Nope}}", false},
                      RefusedCase{"BoolOfText", "{{bool .Name}}", false},
                      RefusedCase{"RangeOverText", "{{range .Name}}{{end}}", false},
                      RefusedCase{"DotOutsideRange", "{{.}}", false},
                      RefusedCase{"ListPrinted", "{{.List}}", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemplateDepth, DeepNestingIsRefused) {
    std::string text;
    // Starting at 0 with <= writes kMaxDepth + 2 openers. None is closed, so the expected message
    // also shows that the depth is reported rather than the missing ends.
    for (int i = 0; i <= JobTemplate::kMaxDepth + 1; ++i) text += "{{if .On}}";
    JobTemplate parsed;
    EXPECT_EQ(JobTemplate::parse(text, parsed).message(), "template: nested too deeply");
}

TEST(TemplateDepth, NestedRangesStopAtTheBound) {
    std::string text;
    const JobTemplate::Data data{{"Pair", std::vector<std::string>{"a", "b"}}};
    // The list has two elements, so each level doubles the work: 30 levels would write the
    // innermost dot 2^30 times, over a billion bytes. The size bound has to act while rendering
    // runs, or this test would first build all of that. The depth of 30 must stay within kMaxDepth
    // for the parse below to succeed.
    for (int i = 0; i < 30; ++i) text += "{{range .Pair}}";
    text += "{{.}}";
    for (int i = 0; i < 30; ++i) text += "{{end}}";
    JobTemplate parsed;
    ASSERT_FALSE(JobTemplate::parse(text, parsed));
    std::string out;
    EXPECT_EQ(parsed.render(data, out).message(), "template: output too large");
}

}  // namespace
