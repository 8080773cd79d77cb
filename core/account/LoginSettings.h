#pragma once

#include <string>

#include "core/foundation/JsonText.h"

class AccountData;
class SignInPort;

// The settings a successful login reply carries, spread over the account's properties,
// the settings store ("Mode", "Token", "UserId"), the cloud link's keep-alive settings,
// the watchdog limits, the pay-plan list, the Lambda settings and the hub's records.
// Stateless; runs where the reply handlers run (the core thread, or a link thread handing
// over frames on a disconnect). Every property is written through its locked setter.
class LoginSettings {
public:
    // Applies the reply text. False, with nothing stored, when the text is not a JSON
    // object. Keep-alive settings are set only for the keys the reply has (a missing read
    // time-out must not become 0, which would drop the link every second).
    static bool apply(const std::string& text, AccountData& account, SignInPort& port);

    // The "labmdaInfo" object: the Lambda keys and auth code, and the settings of the
    // functions the "detect_object" and "face_recognition" actions point to (the last
    // function with a matching id wins; without one those settings keep their values).
    static void setLambdaData(const MYJson::Value& lambda, AccountData& account);
};
