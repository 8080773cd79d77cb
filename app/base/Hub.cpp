#include "app/base/Hub.h"

Hub* Hub::getInstance() {
    // A function-local static: the core thread, network threads and camera workers may make
    // the first call together.
    static Hub* const instance = new Hub();
    return instance;
}

bool Hub::setLoginInfo(JSONObject payload) {
    const int account = payload.getInt("account_id");
    if (account == 0) return false;
    isLinked = true;
    accountId = account;
    name = payload.getString("hub_name");
    hubId = payload.getInt("hub_id");
    hubType = payload.getInt("hub_type");
    uuid = payload.getString("hub_uuid");
    isSiren = payload.getBoolean("is_siren");
    timezone = payload.getString("timezone");
    return true;
}
