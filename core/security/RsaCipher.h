#pragma once

#include <string>

// The hub's RSA layer: its own RSA-1024 key pair in two PEM files, and raw RSA (no
// encoding scheme) over byte strings in 128-byte blocks, the form of every RSA frame
// body of the cloud link. Nothing here keeps state or takes a lock: any thread may
// call any function at the same time. An empty result is the only sign of failure.

// Size of one enciphered block for the hub's 1024-bit keys, and the block length
// every caller passes.
constexpr int kRsaBlockBytes = 128;

// Makes a new RSA-1024 key pair (exponent 65537) and stores it: the private key as
// PKCS#1 PEM ("BEGIN RSA PRIVATE KEY", not enciphered, mode 0600 whatever the umask)
// and the public key as SubjectPublicKeyInfo PEM ("BEGIN PUBLIC KEY"). Both are written
// to temporary files beside their targets and renamed into place only once both are
// complete, so a failure leaves the previous pair (or none) and no partial files. The
// folders are not created here. True only when both files are in place.
bool generateKey(const std::string& privateKeyPath, const std::string& publicKeyPath);

// The hub's own key files: WRITABLEPATH + "Key/privateKey.pem" and "Key/publiceKey.pem".
std::string hubPrivateKeyPath();
std::string hubPublicKeyPath();

// Creates the folder "Key/" under WRITABLEPATH readable by the owner only (0700, also
// tightening an existing folder) and writes a new pair there with generateKey.
bool generateHubKeyPair();

// The whole text of the hub's key files; empty when a file cannot be read.
std::string loadHubPrivateKey();
std::string loadHubPublicKey();

// True when both texts are readable keys of the forms above and the public key is the
// one that belongs to the private key. Start-up uses it to decide whether the stored
// pair is usable or must be made again.
bool keyPairMatches(const std::string& privateKeyPem, const std::string& publicKeyPem);
// keyPairMatches over the hub's own files.
bool checkHubKeyPair();

// Enciphers `data` under a SubjectPublicKeyInfo PEM public key (read up to its first NUL
// byte; the bare PKCS#1 public-key form is not read). The data is cut into pieces of
// `blockLength` bytes (1 to 128), each zero-filled to a 128-byte block and enciphered
// with raw RSA; the results are joined, 128 bytes per block. Empty when the data is
// empty, the key cannot be read, the block length is out of range, or any block is
// refused (its bytes are not below the modulus, or the key is not 1024 bits); a refused
// block also writes "Error encrypting message: ..." to standard error.
std::string EncodeRSAData(const std::string& publicKeyPem, const std::string& data, int blockLength);

// Deciphers the 128-byte blocks of `data` with a PEM RSA private key (PKCS#1 or PKCS#8,
// not enciphered) and joins the results, the key's size in bytes per block with leading
// zero bytes kept, so the plaintext comes back followed by its zero fill. Empty when the
// data is empty or not a whole number of 128-byte blocks, the key cannot be read, the
// block length is outside 1 to 128, or any block is refused (which also writes "Error
// decrypting message: ..." to standard error).
std::string DecodeRSAData(const std::string& privateKeyPem, const std::string& data, int blockLength);

// One raw-RSA block under a public key: `length` bytes at `block`, which must equal the
// key's size. The key's size in bytes, or empty on failure (see EncodeRSAData).
std::string EncodeRSAKeyFile(const std::string& publicKeyPem, const unsigned char* block, int length);

// One raw-RSA block under a private key: up to the key's size in bytes, read as a number
// below the modulus. The key's size in bytes, or empty on failure (see DecodeRSAData).
std::string DecodeRSAKeyFile(const std::string& privateKeyPem, const unsigned char* block, int length);
