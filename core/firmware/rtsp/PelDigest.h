#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One user known to a PelDigest: two records are the same user when their names are equal
// byte for byte; the password plays no part in matching.
struct UserInfo_t {
    std::string username;
    std::string password;
};

// HTTP Digest access authentication (RFC 2617) for the RTSP server: the challenge of a 401
// answer, the parser of an Authorization value, the response check, the confirmation value,
// self-proving nonces and a small user table; and, for a client, the Authorization value for
// a received challenge. Each RTSP connection owns one object and uses it on its own thread;
// the object holds no lock. No operation throws: every failure is a result, and a failure
// leaves the object unchanged.
class PelDigest {
public:
    // A digest field map: keys in ascending byte order.
    using FieldMap = std::map<std::string, std::string>;

    // The greatest Authorization value parseDigestContent reads; a longer one is refused
    // unparsed (an empty map).
    static constexpr size_t kMaxHeaderBytes = 4096;

    // Realm "svkxuvciau", a fresh private key of 16 random letters and digits (the OS random
    // source), the default etag, a nonce lifetime of 60 s and an empty user table.
    PelDigest();
    // Not virtual: nothing deletes a PelDigest through a base.
    ~PelDigest();

    // The object's state, read by every operation below only through these getters.
    virtual std::string getRealm();
    virtual void setRealm(std::string realm);
    virtual std::string getPrivateKey();
    virtual void setPrivateKey(std::string key);
    virtual std::string getEtag();
    virtual void setEtag(std::string etag);
    virtual int32_t getNonceLifetime();
    virtual void setNonceLifetime(int32_t seconds);

    // The user table: one record per user name. Adding a name again replaces the record and
    // moves it to the end; an unknown name reads as a record with both texts empty.
    void addUserInfo(UserInfo_t user);
    void delUserInfo(UserInfo_t user);
    UserInfo_t getUserInfo(std::string username);

    // Base64 of "<time> <MD5hex(time:etag:key)>", the time in decimal seconds (SystemClock).
    static std::string genNonce(std::string etag, std::string privateKey);
    // True when the nonce carries this object's etag and key and is at most the lifetime old
    // (a future time passes). Prints its progress lines, never the key or the expected hash.
    bool checkNonce(std::string nonce);

    // RFC 2617's request-digest: 32 lower-case hex digits. Algorithm exactly "MD5-sess"
    // hashes the session form, qop exactly "auth-int" hashes the body, an empty qop gives
    // the RFC 2069 form.
    static std::string genDigest(std::string username, std::string password, std::string method,
                                 std::string uri, std::string body, std::string realm, std::string nonce,
                                 std::string nc, std::string algorithm, std::string cnonce, std::string qop);
    // True when genDigest of the first eleven texts equals response byte for byte.
    bool checkAuthenticate(std::string username, std::string password, std::string method, std::string uri,
                           std::string body, std::string realm, std::string nonce, std::string nc,
                           std::string algorithm, std::string cnonce, std::string qop, std::string response);

    // prefix followed by key="value" pairs in key order, joined by ", "; nothing escaped.
    static std::string genDigestContent(FieldMap fields, std::string prefix);
    // The fields of a value that begins exactly with "Digest ": pieces cut at ", ", each
    // key=value with every double quote removed from the value, a later key winning. Any
    // other value, or one above kMaxHeaderBytes, gives an empty map.
    static FieldMap parseDigestContent(std::string value);

    // The WWW-Authenticate value: algorithm, a new nonce, a new opaque, qop "auth,auth-int",
    // the realm and the stale flag.
    std::string getMessageForWWWAuthenticate(bool stale);
    // The value confirming a successful authentication: cnonce, nc, a new nextnonce, qop and
    // rspauth (the digest with an empty method over the new nextnonce). No "Digest " prefix.
    std::string getMessageForAuthenticationInfo(std::string username, std::string password, std::string uri,
                                                std::string body, std::string realm, std::string nc,
                                                std::string algorithm, std::string qop, std::string cnonce);

    // 32 lower-case hex digits of 16 new random letters and digits.
    static std::string genOpaque();
    static std::string genCnonce();
    // The count as eight lower-case hex digits.
    static std::string getNonceCount(int32_t count);
    // The first piece of the ","-separated list that is exactly "auth" or "auth-int", or "".
    static std::string getSupportQop(std::string qopList);
    // A client's Authorization value for a received challenge ("Digest " and nine fields;
    // the algorithm counts in the response but is not written).
    static std::string getMessageForAuthenticate(std::string username, std::string password, std::string method,
                                                 std::string uri, std::string body, std::string realm,
                                                 std::string nonce, int32_t nc, std::string algorithm,
                                                 std::string cnonce, std::string qop, std::string opaque);

private:
    std::string m_realm;
    std::string m_privateKey;
    std::string m_etag;
    int32_t m_nonceLifetime;
    std::vector<UserInfo_t> m_users;
};
