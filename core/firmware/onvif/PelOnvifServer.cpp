/*
 * Answers ONVIF requests for the hub's camera: callers hand in discovery datagrams or pieces of an
 * HTTP stream and get back the text to send, with "" meaning nothing to send yet or at all. An
 * HTTP request is framed by its Content-Length, parsed, checked for a user name token unless its
 * operation is open to all, and dispatched by operation name to a builder. The builders fill
 * stored templates with account data, the profiles and the current local address. Settings are
 * shared behind one lock and copied out, and accepted nonces are kept under another so that a
 * token works once.
 */
#include "core/firmware/onvif/PelOnvifServer.h"

#include <net/if.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <ctime>

#include "core/account/AccountData.h"
#include "core/firmware/onvif/OnvifAnswer.h"
#include "core/firmware/onvif/OnvifTemplates.h"
#include "core/foundation/Base64.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/SystemAddresses.h"
#include "core/foundation/PelTimestamp.h"
#include "core/foundation/RtspAddress.h"
#include "core/foundation/PelXml.h"
#include "core/security/PasswordDigest.h"

namespace Pel {

PelOnvifServer* PelOnvifServer::instance = nullptr;

namespace {
// Guards g_settings alone. Readers get a copy, so a change made during a request does not alter
// the values that a function has already taken.
std::mutex g_settingsLock;
PelOnvifServer::Settings g_settings;

// Equal length and bytes, in time independent of where they differ.
bool sameBytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A detached copy of a stored fragment's root, renamed when a name is given.
std::unique_ptr<TiXmlElement> fragment(const char* base64, const std::string& name) {
    std::unique_ptr<TiXmlElement> element = PelXml::newPointer_getRootElementFormXmlString(base64Decode(base64));
    if (element && !name.empty()) element->SetValue(name);
    return element;
}

// The parent takes ownership through release(). Without a parent the element is freed here, so
// callers may pass on a failed lookup.
void appendTo(TiXmlElement* parent, std::unique_ptr<TiXmlElement> element) {
    if (parent && element) parent->LinkEndChild(element.release());
}

// RemoveChild() deletes the node, so pointers to it or to anything below it are dead afterwards.
void removeChild(TiXmlElement* parent, const char* name) {
    if (TiXmlElement* child = PelXml::getChildElement(parent, name)) parent->RemoveChild(child);
}

// Deletes the children but keeps the element's own name and attributes, so a response element can
// be refilled in place.
void clearChildren(TiXmlElement* element) {
    if (element) element->Clear();
}

// Cutting drops everything up to the last ":". That must not be done to a time:
// "2024-05-01T10:20:30Z" would shrink to "30Z", which is why Created is read with cutPrefix false.
std::string tokenText(TiXmlElement* token, const char* name, bool cutPrefix) {
    std::string text = PelXml::getNodeText(PelXml::getChildElement(token, name));
    return cutPrefix ? PelXml::getValueWithoutXmlns(text) : text;
}
}  // namespace

void PelOnvifServer::setSettings(const Settings& settings) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    g_settings = settings;
}

PelOnvifServer::Settings PelOnvifServer::settings() {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    return g_settings;
}

// The first call builds the server with one default profile, which the media answers then list.
// The empty uuid makes the constructor take one from getUUID().
PelOnvifServer* PelOnvifServer::getInstance() {
    if (!instance) {
        instance = new PelOnvifServer(8080, "", "/onvif/zorodozave");
        instance->m_vecProfile.push_back(Profile_t{});
    }
    return instance;
}

PelOnvifServer::PelOnvifServer(uint16_t port, std::string uuid, std::string servicePath)
    : m_usPort(port), m_strUUID(uuid.empty() ? getUUID() : std::move(uuid)), m_strServicePath(std::move(servicePath)) {}

PelOnvifServer::~PelOnvifServer() { stop(); }

void PelOnvifServer::start() {}
void PelOnvifServer::stop() {}

// Ends with the empty line, so a body can be appended directly, and with a length of 0 the head is
// a whole answer by itself. A code outside the four listed ones still gives a valid status line,
// with "Unknow" as its reason.
std::string PelOnvifServer::getHttpHead(int32_t code, int64_t contentLength) {
    const char* reason = code == 200 ? "OK" : code == 400 ? "Bad Request" : code == 500 ? "Internal Server Error"
                         : code == 413 ? "Payload Too Large" : "Unknow";
    std::string head = "HTTP/1.1 " + KZBUtils::itoa(code) + " " + reason + "\r\n";
    head += "Cache-Control: public,max-age=0\r\n";
    head += "Server: gSOAP/2.8\r\n";
    head += "Content-Type: application/soap+xml; charset=utf-8\r\n";
    head += "Content-Length: " + KZBUtils::itoa(static_cast<int32_t>(contentLength)) + "\r\n";
    head += "Connection: close\r\n";
    head += "Date: " + getGMTTimestmapString("%a, %d %b %Y %T GMT") + "\r\n";
    return head + "\r\n";
}

// A wired interface that is running wins wherever it stands in the list, because it returns at
// once while a wireless address is only remembered. The first wireless address is the fallback and
// needs no running flag. The result is "" when neither is found, which mediaAddress() handles on
// its own.
std::string PelOnvifServer::getLocalIP() {
    // getifaddrs in place of the interface tool's output: no shell, and any tool's format.
    const Settings chosen = settings();
    std::string wireless;
    for (const LocalAddress& address : SystemAddresses::ipv4()) {
        if (address.interfaceName == chosen.wiredInterface && (address.flags & IFF_RUNNING)) return address.ip;
        if (address.interfaceName == chosen.wirelessInterface && wireless.empty()) wireless = address.ip;
    }
    return wireless;
}

std::string PelOnvifServer::getUUID() { return KZBUtils::getUUID(); }

// Returns a copy. A miss is marked by an empty token, cleared explicitly so that a default profile
// cannot pass for a hit; callers must test the token before they use the rest.
PelOnvifServer::Profile_t PelOnvifServer::getProfileFromToken(const std::string& token) const {
    for (const Profile_t& profile : m_vecProfile)
        if (profile.token == token) return profile;
    Profile_t notFound;
    notFound.token.clear();
    return notFound;
}

// The list names the open operations, so anything else needs a token, an unknown or empty name
// included. Such a request without a valid token is answered with NotAuthorized, not
// InvalidArgVal.
bool PelOnvifServer::isCheckAuthorized(const std::string& operation) {
    return operation != "GetDeviceInformation" && operation != "GetCapabilities" && operation != "GetSystemDateAndTime";
}

// The argument order changes here: the password comes first in this call but last in compute().
std::string PelOnvifServer::getPasswordDigest(const std::string& password, const std::string& nonce,
                                              const std::string& created) {
    return PasswordDigest::compute(nonce, created, password);
}

// Turns "YYYY-MM-DDThh:mm:ss", an optional fraction and a mandatory zone into UTC seconds;
// `seconds` is written only on success. For "2024-05-01T12:00:00+02:00" the zone starts at index
// 19, the offset is 7200, and the result is 10:00:00 UTC.
bool PelOnvifServer::parseCreated(const std::string& text, int64_t& seconds) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n does not count towards the 6 conversions but tells how far the scan came. Demanding 19
    // refuses short fields: "2024-5-1T10:20:30" also yields 6 numbers but ends at 17.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
        used != 19)
        return false;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // The fraction is checked and skipped, not added to the result. A point without a digit
        // after it is refused.
        std::size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == digits) return false;
    }
    int64_t offset = 0;
    if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
        int oh = 0, om = 0, n = 0;
        if (std::sscanf(text.c_str() + at + 1, "%2d:%2d%n", &oh, &om, &n) != 2 || n != 5 || oh > 23 || om > 59)
            return false;
        // The offset is how far the local time runs ahead of UTC, so it is subtracted below:
        // "-05:30" gives -19800, and subtracting that adds five and a half hours.
        offset = (text[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    } else {
        return false;
    }
    // Second 60 is let through for a leap second; timegm() carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm() reads the fields as UTC; mktime() would shift them by the hub's own time zone.
    seconds = static_cast<int64_t>(timegm(&parts)) - offset;
    return true;
}

// Returns true when the pair is new and records it. m_nonceOrder holds the pairs in the order they
// came, m_nonceSeen finds one by its text, and both change together under m_nonceLock. With a
// window of 300, a pair seen at 1000 is refused up to 1300 and dropped from 1301 on.
bool PelOnvifServer::rememberNonce(const std::string& nonceText, const std::string& created, int64_t now,
                                   const Settings& chosen) {
    // A Created that parses holds no line break: the pair cannot be confused with another.
    const std::string nonce = nonceText + '\n' + created;
    std::lock_guard<std::mutex> hold(m_nonceLock);
    // Removes the oldest entry from both containers. The map entry goes only if its time matches,
    // because the same pair may have been queued again later and that newer record must stay.
    auto forget = [this] {
        const auto& [oldest, seenAt] = m_nonceOrder.front();
        auto found = m_nonceSeen.find(oldest);
        if (found != m_nonceSeen.end() && found->second == seenAt) m_nonceSeen.erase(found);
        // Popped last, since `oldest` and `seenAt` refer into the front entry.
        m_nonceOrder.pop_front();
    };
    while (!m_nonceOrder.empty() && now - m_nonceOrder.front().second > chosen.createdWindowSeconds) forget();
    auto found = m_nonceSeen.find(nonce);
    if (found != m_nonceSeen.end() && now - found->second <= chosen.createdWindowSeconds) return false;
    // A cache size of 0 switches the memory off. Without this return the loop below would call
    // forget() on an empty queue, as 0 >= 0 holds.
    if (chosen.nonceCacheEntries == 0) return true;
    while (m_nonceOrder.size() >= chosen.nonceCacheEntries) forget();
    // Room was made first, so the queue does not grow past nonceCacheEntries.
    m_nonceOrder.emplace_back(nonce, now);
    m_nonceSeen[nonce] = now;
    return true;
}

// Checks in order of dependence: name and digest first, then the age of Created, then the nonce.
// Any failure gives the same plain false, which the caller answers with one fault for all cases.
bool PelOnvifServer::checkUsernameToken(TiXmlElement* usernameToken) {
    if (!usernameToken) return false;
    const std::string username = tokenText(usernameToken, "Username", true);
    const std::string password = tokenText(usernameToken, "Password", true);
    const std::string nonce = tokenText(usernameToken, "Nonce", true);
    const std::string created = tokenText(usernameToken, "Created", false);

    const strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    std::printf("strUserName:%s\n", camera.strUserName.c_str());
    std::printf("username:%s\n", username.c_str());
    // With an empty stored name or password anyone could form the digest.
    if (camera.strUserName.empty() || camera.strPassword.empty()) return false;
    // The request's Password holds a digest, not the password itself, so the same digest is formed
    // from the stored password and the two are compared.
    const std::string expected = getPasswordDigest(camera.strPassword, nonce, created);
    // Both comparisons are made before either result is used, so a wrong name does not skip the
    // comparison of the digest.
    const bool nameMatches = sameBytes(camera.strUserName, username);
    const bool digestMatches = sameBytes(expected, password);
    if (!(nameMatches && digestMatches)) return false;

    // A captured token must not open the server for ever: a fresh Created and a nonce not seen with it.
    const Settings chosen = settings();
    // A window of 0 or less turns off both the age check and the nonce memory.
    if (chosen.createdWindowSeconds <= 0) return true;
    int64_t createdAt = 0;
    if (!parseCreated(created, createdAt)) return false;
    const int64_t now = getTimestmap();
    // The distance counts in both directions, as the client's clock may run ahead or behind. With
    // a window of 300 and now at 1000, Created may lie from 700 to 1300.
    const int64_t apart = now > createdAt ? now - createdAt : createdAt - now;
    if (apart > chosen.createdWindowSeconds) return false;
    // Recorded last, so only tokens with a correct digest and a fresh Created take up room in the
    // nonce memory.
    return rememberNonce(nonce, created, now, chosen);
}

// Built anew for each answer, so it follows a change of interface or port.
std::string PelOnvifServer::serviceAddress() const {
    return "http://" + getLocalIP() + ":" + KZBUtils::itoa(m_usPort.load()) + m_strServicePath;
}

std::string PelOnvifServer::getResGetDeviceInformation(TiXmlDocument*) {
    return OnvifAnswer::build({}, OnvifTemplates::kGetDeviceInformation, 200, [](TiXmlDocument& document) {
        AccountData* account = AccountData::getInstance();
        auto field = [&document](const char* name) {
            return PelXml::getChildElement(&document, "Envelope", "Body", "GetDeviceInformationResponse", name);
        };
        PelXml::setNodeText(field("Manufacturer"), "zorodozave");
        PelXml::setNodeText(field("Model"), account->getDeviceModel());
        PelXml::setNodeText(field("FirmwareVersion"), account->getFirmwareVersion());
        PelXml::setNodeText(field("SerialNumber"), account->getSerialNumber());
        PelXml::setNodeText(field("HardwareId"), account->getHardwareId());
    });
}

// All seven addresses are the same, since one endpoint serves every category and picks the builder
// by the operation in the body. DeviceIO stands apart because it sits one level deeper, under
// Extension.
std::string PelOnvifServer::getResGetCapabilities(TiXmlDocument*) {
    const std::string address = serviceAddress();
    return OnvifAnswer::build({}, OnvifTemplates::kGetCapabilities, 200, [&address](TiXmlDocument& document) {
        TiXmlElement* capabilities =
            PelXml::getChildElement(&document, "Envelope", "Body", "GetCapabilitiesResponse", "Capabilities");
        for (const char* category : {"Analytics", "Device", "Events", "Imaging", "Media", "PTZ"})
            PelXml::setNodeText(PelXml::getChildElement(capabilities, category, "XAddr"), address);
        PelXml::setNodeText(PelXml::getChildElement(capabilities, "Extension", "DeviceIO", "XAddr"), address);
    });
}

std::string PelOnvifServer::getResGetServices(TiXmlDocument*) {
    // The template uses the tmd prefix, which the shared envelope start tag does not declare; the
    // XML would have an undeclared prefix without this addition.
    static const OnvifAnswer::Form form{false, " xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\""};
    const std::string address = serviceAddress();
    return OnvifAnswer::build(form, OnvifTemplates::kGetServices, 200, [&address](TiXmlDocument& document) {
        TiXmlElement* response = PelXml::getChildElement(&document, "Envelope", "Body", "GetServicesResponse");
        if (!response) return;
        // Goes by the entries the template holds, so a service added there gets its address
        // without a change here.
        for (TiXmlElement* entry = response->FirstChildElement(); entry; entry = entry->NextSiblingElement())
            PelXml::setNodeText(PelXml::getChildElement(entry, "XAddr"), address);
    });
}

std::string PelOnvifServer::getResGetSystemDateAndTime(TiXmlDocument*) {
    // One reading: fields read one by one could straddle midnight and be a day off.
    const long seconds = static_cast<long>(getTimestmap());
    return OnvifAnswer::build({false, ""}, OnvifTemplates::kGetSystemDateAndTime, 200, [seconds](TiXmlDocument& document) {
        TiXmlElement* both =
            PelXml::getChildElement(&document, "Envelope", "Body", "GetSystemDateAndTimeResponse", "SystemDateAndTime");
        // Each row gives the group, the element and the time format. The row Date, Month, "%m"
        // fills Date/Month twice: under UTCDateTime from the GMT text and under LocalDateTime from
        // the local text of the same second.
        static const char* const kFields[][3] = {{"Time", "Hour", "%H"},  {"Time", "Minute", "%M"},
                                                 {"Time", "Second", "%S"}, {"Date", "Year", "%Y"},
                                                 {"Date", "Month", "%m"},  {"Date", "Day", "%d"}};
        for (const auto& field : kFields) {
            PelXml::setNodeText(PelXml::getChildElement(both, "UTCDateTime", field[0], field[1]),
                                getGMTTimestmapString(field[2], seconds));
            PelXml::setNodeText(PelXml::getChildElement(both, "LocalDateTime", field[0], field[1]),
                                getTimestmapString(field[2], seconds));
        }
    });
}

// Fills a detached copy of the fragment and links it in last. An empty name keeps the fragment's
// own element name, as a profile needs it; the list answer passes "trt:Configurations" instead.
// Fields not set here go out as the template has them.
void PelOnvifServer::addVideoEncoderConfiguration(TiXmlElement* parent, const std::string& name) {
    std::unique_ptr<TiXmlElement> element = fragment(OnvifTemplates::kVideoEncoderConfiguration, name);
    if (!element) return;
    AccountData* account = AccountData::getInstance();
    PelXml::setElementAttribute(element.get(), "token", "H264Video_cfg_token1");
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Name"), "H264Video_cfg1");
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Encoding"), "H264");
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Resolution", "Width"), KZBUtils::itoa(account->getVideoWidth()));
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Resolution", "Height"), KZBUtils::itoa(account->getVideoHeight()));
    appendTo(parent, std::move(element));
}

// Works like the video counterpart, but its values are fixed here and do not come from the
// account.
void PelOnvifServer::addAudioEncoderConfiguration(TiXmlElement* parent, const std::string& name) {
    std::unique_ptr<TiXmlElement> element = fragment(OnvifTemplates::kAudioEncoderConfiguration, name);
    if (!element) return;
    PelXml::setElementAttribute(element.get(), "token", "AACAudio_cfg_token1");
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Name"), "AACAudio_cfg");
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Encoding"), "AAC");
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Bitrate"), "16");
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "SampleRate"), "8000");
    appendTo(parent, std::move(element));
}

void PelOnvifServer::addProfile(TiXmlElement* parent, Profile_t profile, const std::string& name) {
    std::unique_ptr<TiXmlElement> element = fragment(OnvifTemplates::kProfile, name);
    if (!element) return;
    AccountData* account = AccountData::getInstance();
    PelXml::setElementAttribute(element.get(), "token", profile.token);
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Name"), profile.name);
    // The bounds take the same width and height as the encoder resolution set further down, so the
    // profile describes one picture size throughout.
    TiXmlElement* bounds = PelXml::getChildElement(element.get(), "VideoSourceConfiguration", "Bounds");
    PelXml::setElementAttribute(bounds, "width", KZBUtils::itoa(account->getVideoWidth()));
    PelXml::setElementAttribute(bounds, "height", KZBUtils::itoa(account->getVideoHeight()));
    // The encoder configurations are built anew and stand last.
    removeChild(element.get(), "VideoEncoderConfiguration");
    addVideoEncoderConfiguration(element.get(), "");
    removeChild(element.get(), "AudioEncoderConfiguration");
    addAudioEncoderConfiguration(element.get(), "");
    appendTo(parent, std::move(element));
}

// The template's sample profiles are cleared first, so the answer lists just those in
// m_vecProfile, in their order.
std::string PelOnvifServer::getResGetProfiles(TiXmlDocument*) {
    return OnvifAnswer::build({}, OnvifTemplates::kGetProfiles, 200, [this](TiXmlDocument& document) {
        TiXmlElement* response = PelXml::getChildElement(&document, "Envelope", "Body", "GetProfilesResponse");
        if (!response) return;
        clearChildren(response);
        for (const Profile_t& profile : m_vecProfile) addProfile(response, profile, "");
    });
}

std::string PelOnvifServer::getResGetProfile(TiXmlDocument* request) {
    // The token is only compared; the answer holds the stored profile's own token.
    const std::string token =
        PelXml::getNodeText(PelXml::getChildElement(request, "Envelope", "Body", "GetProfile", "ProfileToken"));
    const Profile_t profile = getProfileFromToken(token);
    // A missing token and an unknown one both end in the InvalidArgVal fault. The request's token
    // is tested too, so that an empty one cannot match a profile whose token is empty.
    if (token.empty() || profile.token.empty()) return getResInvalidArgVal(request);
    return OnvifAnswer::build({}, OnvifTemplates::kGetProfile, 200, [&profile](TiXmlDocument& document) {
        TiXmlElement* response = PelXml::getChildElement(&document, "Envelope", "Body", "GetProfileResponse");
        if (!response) return;
        clearChildren(response);
        // Uses the same fragment as the list answer, renamed to the element that this
        // single-profile response carries.
        addProfile(response, profile, "trt:Profile");
    });
}

void PelOnvifServer::addVideoSource(TiXmlElement* parent) {
    std::unique_ptr<TiXmlElement> element = fragment(OnvifTemplates::kVideoSource, "");
    if (!element) return;
    AccountData* account = AccountData::getInstance();
    PelXml::setElementAttribute(element.get(), "token", "VideoSource_token1");
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Framerate"), "25");
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Resolution", "Width"), KZBUtils::itoa(account->getVideoWidth()));
    PelXml::setNodeText(PelXml::getChildElement(element.get(), "Resolution", "Height"), KZBUtils::itoa(account->getVideoHeight()));
    appendTo(parent, std::move(element));
}

std::string PelOnvifServer::getResGetVideoSources(TiXmlDocument*) {
    return OnvifAnswer::build({false, ""}, OnvifTemplates::kGetVideoSources, 200, [this](TiXmlDocument& document) {
        TiXmlElement* response = PelXml::getChildElement(&document, "Envelope", "Body", "GetVideoSourcesResponse");
        if (!response) return;
        clearChildren(response);
        // The profiles are only counted here: each turn adds a source with the same token and
        // picture size.
        for (std::size_t i = 0; i < m_vecProfile.size(); ++i) addVideoSource(response);
    });
}

std::string PelOnvifServer::getResGetVideoEncoderConfigurations(TiXmlDocument*) {
    return OnvifAnswer::build({}, OnvifTemplates::kGetVideoEncoderConfigurations, 200, [this](TiXmlDocument& document) {
        TiXmlElement* response =
            PelXml::getChildElement(&document, "Envelope", "Body", "GetVideoEncoderConfigurationsResponse");
        if (!response) return;
        clearChildren(response);
        for (std::size_t i = 0; i < m_vecProfile.size(); ++i) addVideoEncoderConfiguration(response, "trt:Configurations");
    });
}

// Only the header's children are removed; the body goes out as stored.
std::string PelOnvifServer::getResGetVideoSourceConfiguration(TiXmlDocument*) {
    return OnvifAnswer::build({false, ""}, OnvifTemplates::kGetVideoSourceConfiguration, 200, [](TiXmlDocument& document) {
        clearChildren(PelXml::getChildElement(&document, "Envelope", "Header"));
    });
}

// Takes the record by value, so putting in the current address leaves the stored profile as it
// was. Returns "" when no address can be built even without credentials.
std::string PelOnvifServer::mediaAddress(Uri_t uri) {
    uri.host = getLocalIP();  // whatever host the record holds
    RtspAddressParts parts;
    parts.scheme = uri.protocol;
    if (settings().addressUserPart) {
        const strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        parts.user = camera.strUserName;
        parts.password = camera.strPassword;
    }
    // The builder refuses an empty host: build on a stand-in and leave the host out after.
    static const std::string kStandIn = "host.invalid";
    parts.host = uri.host.empty() ? kStandIn : uri.host;
    parts.port = uri.port;
    parts.path = uri.path;
    std::optional<std::string> address = buildRtspAddress(parts);
    if (!address) {
        // Credentials that cannot be written safely are left out, never written raw.
        parts.user.clear();
        parts.password.clear();
        address = buildRtspAddress(parts);
    }
    if (!address) return "";
    if (uri.host.empty()) {
        const std::size_t at = address->find("://") + 3;
        const std::size_t host = parts.user.empty() ? at : address->find('@', at) + 1;
        address->erase(host, kStandIn.size());
    }
    return *address;
}

namespace {
// Shared by the stream and snapshot answers, which differ in the element names, the template and
// the record that the address comes from. The profile is looked up before anything is built, so a
// bad token yields the fault alone.
std::string uriAnswer(PelOnvifServer& server, TiXmlDocument* request, const char* operation, const char* response,
                      const char* stored, bool stream) {
    const std::string token =
        PelXml::getNodeText(PelXml::getChildElement(request, "Envelope", "Body", operation, "ProfileToken"));
    const PelOnvifServer::Profile_t profile = server.getProfileFromToken(token);
    if (token.empty() || profile.token.empty()) return server.getResInvalidArgVal(request);
    const std::string address = PelOnvifServer::mediaAddress(stream ? profile.streamUri : profile.snapshotUri);
    return OnvifAnswer::build({}, stored, 200, [&](TiXmlDocument& document) {
        PelXml::setNodeText(PelXml::getChildElement(&document, "Envelope", "Body", response, "MediaUri", "Uri"), address);
    });
}
}  // namespace

std::string PelOnvifServer::getResGetStreamUri(TiXmlDocument* request) {
    return uriAnswer(*this, request, "GetStreamUri", "GetStreamUriResponse", OnvifTemplates::kGetStreamUri, true);
}

std::string PelOnvifServer::getResGetSnapshotUri(TiXmlDocument* request) {
    return uriAnswer(*this, request, "GetSnapshotUri", "GetSnapshotUriResponse", OnvifTemplates::kGetSnapshotUri, false);
}

// Answers a discovery probe. "" means stay silent: the datagram is not XML or holds no Probe, as
// other traffic in the group may well be.
std::string PelOnvifServer::onMulticastData(const std::string& datagram) {
    std::unique_ptr<TiXmlDocument> document = PelXml::newPointer_ParseXmlString(datagram);
    if (!document) return "";
    TiXmlElement* probe = PelXml::getChildElement(document.get(), "Envelope", "Body", "Probe");
    if (!probe) return "";
    // Both texts lose everything up to their last ":" ("urn:uuid:X" and "uuid:X" give X).
    auto lastPiece = [](TiXmlElement* element) { return PelXml::getValueWithoutXmlns(PelXml::getNodeText(element)); };
    std::string id = lastPiece(PelXml::getChildElement(document.get(), "Envelope", "Header", "MessageID"));
    // An id is a URI: other bytes (blanks, controls, what is not UTF-8 in a UTF-8 answer) are
    // not echoed, and the answer relates to no id, as for a probe without one.
    if (std::any_of(id.begin(), id.end(), [](unsigned char c) { return c <= ' ' || c > '~'; })) id.clear();
    return getResProbeMatches(id, lastPiece(PelXml::getChildElement(probe, "Types")));
}

// Only the exact type "Device" selects the first template; any other type, an empty one included,
// gets the NetworkVideoTransmitter answer. A probe with the id "urn:uuid:X" arrives here as "X"
// and is related to as "uuid:X".
std::string PelOnvifServer::getResProbeMatches(const std::string& messageId, const std::string& types) {
    const char* stored = types == "Device" ? OnvifTemplates::kProbeMatchesDevice
                                           : OnvifTemplates::kProbeMatchesNetworkVideoTransmitter;
    std::unique_ptr<TiXmlDocument> document = PelXml::newPointer_ParseXmlString(base64Decode(stored));
    if (!document) return "";
    TiXmlElement* header = PelXml::getChildElement(document.get(), "Envelope", "Header");
    TiXmlElement* match = PelXml::getChildElement(document.get(), "Envelope", "Body", "ProbeMatches", "ProbeMatch");
    PelXml::setNodeText(PelXml::getChildElement(header, "MessageID"), "uuid:" + m_strUUID);
    PelXml::setNodeText(PelXml::getChildElement(header, "RelatesTo"), "uuid:" + messageId);
    PelXml::setNodeText(PelXml::getChildElement(match, "EndpointReference", "Address"), "urn:uuid:" + m_strUUID);
    PelXml::setNodeText(PelXml::getChildElement(match, "XAddrs"), serviceAddress());
    // Printed without an HTTP head, unlike the answers from OnvifAnswer::build(), because it
    // answers a datagram.
    return PelXml::getStreamXmlString(document.get());
}

std::string PelOnvifServer::getResNotAuthorized(TiXmlDocument*) {
    return OnvifAnswer::build({}, OnvifTemplates::kNotAuthorized, 400);
}

// Serves for a missing or unknown profile token and for an operation that the dispatch table does
// not hold.
std::string PelOnvifServer::getResInvalidArgVal(TiXmlDocument*) {
    return OnvifAnswer::build({}, OnvifTemplates::kInvalidArgVal, 400);
}

namespace {
// What the head of a request says about its body.
enum class LengthField { Missing, Valid, Negative, Bad };

// The Content-Length of the head (the text before the empty line): name in any case, blanks
// allowed around the value; the body never sets it.
LengthField headLength(const std::string& head, long long& length) {
    LengthField found = LengthField::Missing;
    // Starting at the first line break skips the request line. The head was cut before the empty
    // line, so its last field has no break after it and `end` is npos there.
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Moved on before the checks below, so that each `continue` goes to the next line instead
        // of reading the same one again.
        at = end;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (strcasecmp(name.c_str(), "content-length") != 0) continue;
        std::string value = line.substr(colon + 1);
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        if (value.empty()) return LengthField::Bad;
        size_t digits = value[0] == '-' || value[0] == '+' ? 1 : 0;
        if (digits == value.size()) return LengthField::Bad;
        // Checked digit by digit because strtoll() stops quietly at the first other character and
        // would read "12abc" as 12.
        for (size_t i = digits; i < value.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(value[i]))) return LengthField::Bad;
        errno = 0;
        const long long parsed = std::strtoll(value.c_str(), nullptr, 10);
        if (errno == ERANGE) return value[0] == '-' ? LengthField::Negative : LengthField::Valid;
        // Two fields that disagree frame nothing.
        if (found != LengthField::Missing && parsed != length) return LengthField::Bad;
        // Kept for comparison with a later field: 5 and 5 again gives 5, while 5 and then 6 is
        // Bad.
        length = parsed;
        found = parsed < 0 ? LengthField::Negative : LengthField::Valid;
        if (found == LengthField::Negative) return found;
    }
    return found;
}

using Builder = std::string (PelOnvifServer::*)(TiXmlDocument*);
struct Operation {
    const char* name;
    Builder builder;
};
// Names are compared whole, so the order of the rows does not matter and GetProfile does not catch
// GetProfiles. A new row also needs a token from the client unless isCheckAuthorized() is told to
// leave it open.
const Operation kDispatch[] = {
    {"GetDeviceInformation", &PelOnvifServer::getResGetDeviceInformation},
    {"GetCapabilities", &PelOnvifServer::getResGetCapabilities},
    {"GetSystemDateAndTime", &PelOnvifServer::getResGetSystemDateAndTime},
    {"GetProfiles", &PelOnvifServer::getResGetProfiles},
    {"GetProfile", &PelOnvifServer::getResGetProfile},
    {"GetStreamUri", &PelOnvifServer::getResGetStreamUri},
    {"GetSnapshotUri", &PelOnvifServer::getResGetSnapshotUri},
    {"GetVideoEncoderConfigurations", &PelOnvifServer::getResGetVideoEncoderConfigurations},
    {"GetServices", &PelOnvifServer::getResGetServices},
    {"GetVideoSources", &PelOnvifServer::getResGetVideoSources},
    {"GetVideoSourceConfiguration", &PelOnvifServer::getResGetVideoSourceConfiguration},
};
}  // namespace

// The token check has to come before this call, as nothing in here repeats it.
std::string PelOnvifServer::getResFromCMD(TiXmlDocument* request, const std::string& operation) {
    for (const Operation& entry : kDispatch)
        if (operation == entry.name) return (this->*entry.builder)(request);
    return getResInvalidArgVal(request);
}

// Reuses the NotAuthorized template: without its Subcode and with another reason text, a plain
// Sender fault remains.
std::string PelOnvifServer::getResSenderFault(const std::string& reason) {
    return OnvifAnswer::build({}, OnvifTemplates::kNotAuthorized, 400, [&reason](TiXmlDocument& document) {
        TiXmlElement* code = PelXml::getChildElement(&document, "Envelope", "Body", "Fault", "Code");
        removeChild(code, "Subcode");
        PelXml::setNodeText(PelXml::getChildElement(&document, "Envelope", "Body", "Fault", "Reason", "Text"), reason);
    });
}

// `pending` belongs to one connection and carries its unread bytes from call to call. Returns ""
// while the request is incomplete, otherwise one whole answer. At most one request is taken per
// call; bytes that follow it stay in `pending` for the next one.
std::string PelOnvifServer::onSocketData(std::string& pending, const std::string& piece) {
    pending += piece;
    const size_t cap = settings().maxRequestBytes;
    const size_t headEnd = pending.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        if (pending.size() <= cap) return "";
        pending.clear();
        return getHttpHead(413, 0);
    }
    long long length = 0;
    const LengthField field = headLength(pending.substr(0, headEnd), length);
    // Without a usable length nobody can tell where the next request starts, so all the bytes held
    // are dropped.
    if (field == LengthField::Negative || field == LengthField::Bad) {
        pending.clear();
        return getHttpHead(400, 0);
    }
    const size_t bodyStart = headEnd + 4;
    // The length is compared alone first, so that the sum cannot overflow. The cap covers head and
    // body together: with a cap of 1000 and the head ending at 200, bodyStart is 204, a length of
    // 796 passes and 797 is answered with 413.
    if (length > static_cast<long long>(cap) || bodyStart + static_cast<size_t>(length) > cap) {
        pending.clear();
        return getHttpHead(413, 0);
    }
    const size_t have = pending.size() - bodyStart;
    if (have < static_cast<size_t>(length)) {
        std::printf("RecvLength:%d/%d\n", static_cast<int>(have), static_cast<int>(length));
        return "";
    }
    const std::string body = pending.substr(bodyStart, static_cast<size_t>(length));
    // Erased before the body is parsed, so a request that fails is not read again with the next
    // piece.
    pending.erase(0, bodyStart + static_cast<size_t>(length));
    // A head without Content-Length leaves the length at 0 and ends here too.
    if (body.empty()) return getResSenderFault("The request has no body.");
    std::unique_ptr<TiXmlDocument> document = PelXml::newPointer_ParseXmlString(body);
    if (!document) return getResSenderFault("The body is not well-formed XML or nests too deep.");

    TiXmlElement* operationElement = PelXml::getChildElement(document.get(), "Envelope", "Body");
    // The first element in Body names the operation, and its prefix is cut: "trt:GetProfiles"
    // becomes "GetProfiles". Without such an element the name is "", which needs a token like any
    // unknown operation.
    operationElement = operationElement ? operationElement->FirstChildElement() : nullptr;
    const std::string operation = operationElement ? PelXml::getValueWithoutXmlns(operationElement->ValueStr()) : "";
    std::printf("#################### cmd:>>>%s<<<\n", operation.c_str());
    if (isCheckAuthorized(operation) &&
        !checkUsernameToken(PelXml::getChildElement(document.get(), "Envelope", "Header", "Security", "UsernameToken")))
        return getResNotAuthorized(document.get());
    return getResFromCMD(document.get(), operation);
}

}  // namespace Pel
