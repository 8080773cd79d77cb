#include "core/storage/LocalStorageServer.h"

LocalStorageServer* LocalStorageServer::getInstance() {
    static LocalStorageServer* instance = new LocalStorageServer();
    return instance;
}

void LocalStorageServer::onServerFrameEvent(NetworkRecData /*frame*/) {}
