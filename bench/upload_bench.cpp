// Signature Version 4 over the Lambda header set and a 1 KB payload, beside the bare
// OpenSSL work the signature needs (two SHA-256 and five HMAC-SHA256 over the same texts).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "bench/RatioReport.h"
#include "core/upload/AwsSigV4.h"

namespace {

const std::string kPayload(1024, 'j');
// Already in the order of their lower-case names, as the canonical text in BM_BareSigningChain
// spells them out. A header changed here has to change there too, or the two sides hash different
// texts.
const std::vector<AwsSigV4::KeyValue_t> kHeaders = {{"Content-Type", "application/json"},
                                                   {"Host", "lambda.us-east-1.amazonaws.com"},
                                                   {"X-Amz-Date", "20240131T235959Z"},
                                                   {"X-Amz-Invocation-Type", "RequestResponse"},
                                                   {"X-Amz-Log-Type", "Tail"}};
const std::string kUri = "/2015-03-31/functions/detect/invocations";

void BM_LambdaSignature(benchmark::State& state) {
    for (auto _ : state) {
        std::string value = AwsSigV4::Signature("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1",
                                                "lambda", "POST", kUri, "Qualifier=live", kHeaders, kPayload);
        benchmark::DoNotOptimize(value);
    }
}

// The same digests over texts made once: the floor any signer stands on.
void BM_BareSigningChain(benchmark::State& state) {
    // 64 characters is the length of a SHA-256 digest in hex, so the hash covers a request text of
    // full length while hex encoding stays out of the timed loop.
    const std::string canonical =
        "POST\n" + kUri +
        "\nQualifier=live\ncontent-type:application/json\nhost:lambda.us-east-1.amazonaws.com\nx-amz-date:"
        "20240131T235959Z\nx-amz-invocation-type:RequestResponse\nx-amz-log-type:Tail\n\ncontent-type;host;x-amz-"
        "date;x-amz-invocation-type;x-amz-log-type\n" +
        std::string(64, '0');
    const std::string toSign = "AWS4-HMAC-SHA256\n20240131T235959Z\n20240131/us-east-1/lambda/aws4_request\n" +
                               std::string(64, '0');
    // Signature Version 4 keys its first HMAC with AWS4 joined to the secret key; here that is
    // done once, before timing.
    const std::string firstKey = "AWS4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned char key[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (auto _ : state) {
        EVP_Digest(kPayload.data(), kPayload.size(), digest, &size, EVP_sha256(), nullptr);
        EVP_Digest(canonical.data(), canonical.size(), digest, &size, EVP_sha256(), nullptr);
        // The date, 8 bytes long, is the first message, and the 32-byte result lands in key.
        HMAC(EVP_sha256(), firstKey.data(), static_cast<int>(firstKey.size()),
             reinterpret_cast<const unsigned char*>("20240131"), 8, key, &size);
        // Each result is the key of the next HMAC, so the order region, service, terminator, text
        // to sign is fixed. Writing over key works because HMAC has taken the key in before it
        // writes the digest.
        for (const std::string& part : {std::string("us-east-1"), std::string("lambda"), std::string("aws4_request"),
                                        toSign})
            HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(part.data()), part.size(), key, &size);
        benchmark::DoNotOptimize(key);
    }
}

}  // namespace

BENCHMARK(BM_LambdaSignature);
BENCHMARK(BM_BareSigningChain);

int main(int argc, char** argv) {
    using benchratio::Ratio;
    // 0.5 asks for at least half the bare chain's speed: if the chain took 4 us, a signature could
    // take up to 8 us.
    return benchratio::runWithRatios(argc, argv,
                                     {Ratio{"Signature, Lambda headers, 1 KB payload", "BM_LambdaSignature",
                                            "BM_BareSigningChain", 0.5}});
}
