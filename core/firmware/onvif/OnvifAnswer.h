#pragma once

#include <tinyxml.h>

#include <functional>
#include <string>

namespace Pel {

// The answer mechanism of the ONVIF device server: a stored template (its part after the
// envelope start tag, as standard Base64), decoded, parsed, filled, printed on one line and
// given the HTTP head. All answers share one envelope start tag. No state; any thread.
class OnvifAnswer {
public:
    using Fill = std::function<void(TiXmlDocument& document)>;

    // The `SOAP-ENV:Envelope` start tag with its 44 namespace declarations, written once.
    static const std::string& envelopeStartTag();

    // What a template needs beside its Base64 rest.
    struct Form {
        bool declaration = true;     // the XML declaration in front
        std::string extraNamespaces;  // further declarations, each " xmlns:p=\"uri\""
    };

    // The template's XML text: the declaration when asked, the envelope start tag, then the
    // decoded Base64 rest (which closes the envelope).
    static std::string templateText(const Form& form, const std::string& base64Rest);

    // Head and one-line body, or "" when the template does not parse.
    static std::string build(const Form& form, const std::string& base64Rest, int32_t code,
                             const Fill& fill = {});

    // The printed body alone ("" when it does not parse); `build` puts the head in front.
    static std::string body(const Form& form, const std::string& base64Rest, const Fill& fill = {});
};

}  // namespace Pel
