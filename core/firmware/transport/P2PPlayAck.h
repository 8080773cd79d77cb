#pragma once

// Where the rendezvous client's P2P play calls go (account mode 2): the hub controller's P2P
// play, installed by the hub's start. With none installed they go nowhere.
class P2PPlayAck {
public:
    virtual ~P2PPlayAck() = default;
    // Resets the idle time of the P2P play's recorder. The client's receive thread.
    virtual void p2pPlayAck() = 0;
    // A peer asked for the live video; the client's receive thread.
    virtual void startP2PPlay() = 0;
    // The last peer closed its request; the client's receive thread.
    virtual void stopP2PPlay() = 0;

    // The installed sink, or null. Safe from any thread.
    static P2PPlayAck* current();
    // Installs the process's sink (nullptr removes it); the caller keeps ownership.
    static void install(P2PPlayAck* sink);
};
