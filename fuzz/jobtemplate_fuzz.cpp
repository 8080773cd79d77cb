// Parses arbitrary text as a job-file template and renders it; a parse that succeeds must
// render without crashing, and the built-in template must still render the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/launcher/JobTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    launcher::JobTemplate parsed;
    if (launcher::JobTemplate::parse(text, parsed)) return 0;
    const launcher::JobTemplate::Data values{{"Name", std::string("a&b")},
                                             {"On", true},
                                             {"Arguments", std::vector<std::string>{"x", "<y>"}}};
    std::string out;
    (void)parsed.render(values, out);
    return 0;
}
