/*
 * Registers the device by repeated HTTPS POSTs until the answer confirms it. Each pass of run
 * reads the interface text, cuts the address from it, builds the JSON body, posts it and checks
 * the answer; a pass without an address or a confirmation sleeps and starts over. The functions in
 * Options can be replaced, and run fills in the empty ones before its loop. ProcessProc9 runs this
 * with the stored settings and bRun119 as the run flag, while ProcessProc10 is a separate thread
 * entry for the motors.
 */
#include "core/firmware/camera/DeviceRegistration.h"

#include <curl/curl.h>
#include <resolv.h>

#include "core/account/AccountData.h"
#include "core/account/DeviceShell.h"
#include "core/foundation/CurlEasy.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelFile.h"
#include "core/firmware/camera/BoardControl.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/HttpsSetup.h"

std::string DeviceRegistration::addressText(DeviceShell& shell, const std::string& previous) {
    const std::string wireless = "ifconfig wlan0 | grep \"inet\"";
    // Without a carrier file there is no eth0 to ask, so the wireless interface is used directly.
    if (!shell.exists("/sys/class/net/eth0/carrier")) return shell.output(wireless);
    const std::string carrier = shell.output("cat /sys/class/net/eth0/carrier");
    if (carrier.find('1') != std::string::npos) return shell.output("ifconfig eth0 | grep \"inet\"");
    if (carrier.find('0') != std::string::npos) return shell.output(wireless);
    // An unreadable carrier state keeps the text of the last pass; on the first pass that is
    // empty, and cutAddress then finds no address.
    return previous;
}

std::optional<std::string> DeviceRegistration::cutAddress(const std::string& text) {
    const std::size_t addr = text.find("addr:");
    if (addr == std::string::npos) return std::nullopt;
    const std::size_t bcast = text.find("Bcast:");
    // At 5 or earlier there is no address before it: registering without one would be wrong.
    if (bcast == std::string::npos || bcast <= 5 || bcast < addr + 5) return std::nullopt;
    return KZBUtils::trim(text.substr(addr + 5, bcast - addr - 5));
}

std::string DeviceRegistration::body(const std::string& serial, const std::string& version,
                                     const std::string& address) {
    MYJson::Value value(MYJson::objectValue);
    value["local_ip"] = address;
    // The model is the first three characters of the serial number; a shorter serial is used
    // whole.
    value["model"] = serial.substr(0, 3);
    value["serial_number"] = serial;
    value["version"] = version;
    return jsonToString(value);
}

bool DeviceRegistration::registered(const std::string& answer) {
    const MYJson::Value value = jsonFromString(answer);
    // Anything but an object is refused before the member look-up.
    if (!value.isObject()) return false;
    const MYJson::Value& status = value["status"];
    // The type is tested before the conversion, so neither a text "1" nor `true` counts as
    // registered.
    return (status.isInt() || status.isUInt()) && !status.isBool() && status.asInt64() == 1;
}

DeviceRegistration::Attempt DeviceRegistration::httpsPost(const std::string& url, const std::string& body) {
    CurlEasy handle = makeCurlEasy();
    if (!handle) return {};
    // libcurl does not copy string lists, so this one and `headers` must stay alive until
    // curl_easy_perform returns.
    CurlHeaders connectTo = HttpsSetup::apply(handle.get());
    HttpsSetup::askDnsServers(handle.get());
    CurlHeaders headers;
    if (!HttpsSetup::appendLine(headers, "Content-Type: application/json")) return {};
    std::string answer;
    CurlTextUpTo upTo{&answer, 64 * 1024};  // the answer is one small JSON object
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
    // With the size given, libcurl does not measure the body itself. It keeps only the pointer set
    // next, so `body` must outlive the transfer.
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, appendToCurlTextUpTo);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &upTo);
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, 15L);
    // Bounds the whole transfer, including the 15 seconds allowed for connecting.
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 60L);
    const CURLcode result = curl_easy_perform(handle.get());
    if (result != CURLE_OK) return {std::nullopt, result == CURLE_COULDNT_RESOLVE_HOST};
    // The HTTP status is not looked at here; registered judges the attempt by the text alone.
    return {answer};
}

void DeviceRegistration::run(Options options, std::atomic<bool>& running) {
    // The URL is captured by value, so the function does not depend on `options`.
    if (!options.post) options.post = [url = options.url](const std::string& b) { return httpsPost(url, b); };
    if (!options.sleep) options.sleep = [](int ms) { SystemClock::current().sleepMicros(static_cast<uint32_t>(ms) * 1000u); };
    if (!options.networkStatus) options.networkStatus = [] { return Pel::checkNetworkStatus(); };
    if (!options.reReadResolver) options.reReadResolver = [] { res_init(); };
    bool unresolved = false;
    DeviceShell& shell = options.shell ? *options.shell : DeviceShell::current();
    // Lives across the passes because addressText may hand the previous text back.
    std::string text;
    while (running) {
        // In "AP" mode no address is looked up and nothing is posted; the loop only waits for the
        // mode to change.
        if (options.networkStatus() == "AP") {
            options.sleep(options.waitMs);
            continue;
        }
        text = addressText(shell, text);
        const std::optional<std::string> address = cutAddress(text);
        if (!address) {
            options.sleep(options.waitMs);
            continue;
        }
        AccountData* account = AccountData::getInstance();
        const Attempt attempt = options.post(body(account->getSerialNumber(), account->getFirmwareVersion(), *address));
        // Stays set once any attempt failed to resolve the host, even if a later one succeeds.
        unresolved = unresolved || attempt.unresolved;
        if (attempt.answer && registered(*attempt.answer)) {
            running = false;
            break;
        }
        options.sleep(options.retryMs);
    }
    // Once, after the loop: a changed resolver configuration is picked up for what follows.
    if (unresolved) options.reReadResolver();
}

std::atomic<bool> bRun119{false};

void* ProcessProc9(void*) {
    DeviceRegistration::Options options;
    UserDefault* settings = UserDefault::getInstance();
    const std::string url = settings->getStringForKey(DeviceRegistration::kUrlKey);
    // An empty URL, like a pause of 0 or less below, leaves the default in Options.
    if (!url.empty()) options.url = url;
    if (const int ms = settings->getIntegerForKey(DeviceRegistration::kRetryMsKey); ms > 0) options.retryMs = ms;
    if (const int ms = settings->getIntegerForKey(DeviceRegistration::kWaitMsKey); ms > 0) options.waitMs = ms;
    DeviceRegistration::run(options, bRun119);
    return nullptr;
}

void* ProcessProc10(void*) {
    Motor_Inital();
    return nullptr;
}
