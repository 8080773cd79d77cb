#pragma once

// Where the rendezvous client's play acknowledgement goes (account mode 2): the hub
// controller's P2P play, installed by the hub's start. With none installed it goes nowhere.
class P2PPlayAck {
public:
    virtual ~P2PPlayAck() = default;
    // Resets the idle time of the P2P play's recorder. The client's receive thread.
    virtual void p2pPlayAck() = 0;

    // The installed sink, or null. Safe from any thread.
    static P2PPlayAck* current();
    // Installs the process's sink (nullptr removes it); the caller keeps ownership.
    static void install(P2PPlayAck* sink);
};
