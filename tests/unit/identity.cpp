/*
 * Checks the identity code from both ends: the text form of a certificate fingerprint, and the PEM
 * text holding a certificate and its private key. The PEM tests generate a fresh identity, cut it
 * into blocks with small independent helpers, then compare those pieces with what the parser
 * returns or rearrange them into new inputs. Parsed certificates and keys go on to the TLS
 * configuration, which shows whether the two belong together. No state is shared between tests,
 * and since keys differ on each run, expectations are derived from the generated text.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "link/identity.hpp"

namespace quorvel::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Fingerprint, TextFormAndParsing) {
    const Fingerprint zero{};
    // 32 bytes are 256 bits: 42 characters carry 252 of them and a 43rd the last four, so the
    // unpadded form has 43 characters.
    const std::string zeros(43, 'A');
    EXPECT_EQ(fingerprint_text(zero), zeros);
    EXPECT_EQ(parse_fingerprint(zeros).value(), zero);

    Fingerprint mixed{};
    // The cast wraps modulo 256, giving 240, 253, 10 and so on, so the bytes differ from one
    // another and a misplaced one shows.
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>(0xF0 + i * 13);
    const std::string text = fingerprint_text(mixed);
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    // The last variant wraps the text in a no-break space and an ideographic space in UTF-8, so
    // trimming has to cover more than ASCII blanks.
    for (const std::string& around : {text, "  " + text + "\t\n", "\xc2\xa0" + text + "\xe3\x80\x80"})
        EXPECT_EQ(parse_fingerprint(around).value(), mixed) << around;

    struct Bad {
        std::string text;
        std::string message;
    };
    // Malformed text and a wrong length give different messages. A final B has value 1, which sets
    // a bit beyond the 256 used; 44 letters A decode well but to 33 bytes, and blank text to none.
    const Bad bad[] = {
        {zeros + "=", "fingerprint isn't base64url"},
        {"+" + zeros.substr(1), "fingerprint isn't base64url"},
        {"/" + zeros.substr(1), "fingerprint isn't base64url"},
        {zeros.substr(0, 42) + "B", "fingerprint isn't base64url"},  // left-over bits
        {std::string(44, 'A'), "a fingerprint is 32 bytes"},
        {"", "a fingerprint is 32 bytes"},
        {"   ", "a fingerprint is 32 bytes"},
    };
    for (const Bad& b : bad) {
        auto parsed = parse_fingerprint(b.text);
        ASSERT_FALSE(parsed) << b.text;
        EXPECT_EQ(parsed.error().message(), b.message) << b.text;
    }
}

struct Block {
    std::string label;
    std::string text;  // BEGIN line to END line, CR LF ends
};

// Expects each block to be closed by an END line with the same label and CR LF, as generated text
// has; LF-only text must not be passed here.
std::vector<Block> blocks_of(const std::string& pem) {
    std::vector<Block> blocks;
    std::size_t at = 0;
    while ((at = pem.find("-----BEGIN ", at)) != std::string::npos) {
        // The search starts 11 characters on, past the opening marker, or it would match that
        // marker's own dashes.
        std::size_t label_end = pem.find("-----", at + 11);
        std::string label = pem.substr(at + 11, label_end - at - 11);
        std::string end_line = "-----END " + label + "-----\r\n";
        std::size_t end = pem.find(end_line, at) + end_line.size();
        blocks.push_back({label, pem.substr(at, end - at)});
        at = end;
    }
    return blocks;
}

// Takes what lies between the BEGIN and END lines and joins it into one base64 string before
// decoding.
Bytes der_of(const Block& block) {
    std::string body;
    std::size_t first = block.text.find("\r\n") + 2;
    std::size_t last = block.text.rfind("-----END");
    for (char c : block.text.substr(first, last - first))
        if (c != '\r' && c != '\n') body += c;
    return base64_decode(body).value();
}

Bytes sha256(const Bytes& bytes) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

TEST(IdentityPem, MadeFileHasTwoCrLfBlocksAndAPkcs8Key) {
    const std::string pem = make_identity_pem().value();
    auto blocks = blocks_of(pem);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].label, "CERTIFICATE");
    EXPECT_EQ(blocks[1].label, "PRIVATE KEY");
    EXPECT_EQ(pem, blocks[0].text + blocks[1].text);  // nothing else in the file
    std::size_t line_start = 0;
    for (std::size_t at = pem.find('\n'); at != std::string::npos; at = pem.find('\n', line_start)) {
        EXPECT_EQ(pem[at - 1], '\r');
        // The length leaves out the CR: a 27-character BEGIN line at 0 has its LF at 28, and 28 -
        // 1 - 0 is 27.
        EXPECT_LE(at - 1 - line_start, 64u);
        line_start = at + 1;
    }
    EXPECT_EQ(line_start, pem.size());  // the last line ends with CR LF too

    auto parsed = parse_identity_pem(pem).value();
    EXPECT_EQ(parsed.private_key.form, PrivateKeyForm::Pkcs8);
    EXPECT_EQ(parsed.private_key.der.size(), 138u);
    EXPECT_EQ(parsed.private_key.der, der_of(blocks[1]));
    EXPECT_EQ(parsed.certificate_der, der_of(blocks[0]));
    Bytes digest = sha256(parsed.certificate_der);
    // The fingerprint is the SHA-256 of the certificate's DER bytes, not of its PEM text, so line
    // endings can't change it.
    EXPECT_EQ(Bytes(parsed.fingerprint.begin(), parsed.fingerprint.end()), digest);
    EXPECT_NE(make_identity_pem().value(), pem);  // a fresh key every time
}

TEST(IdentityPem, AcceptedLayoutsUseTheFirstBlocks) {
    const std::string first = make_identity_pem().value();
    const std::string second = make_identity_pem().value();
    auto a = blocks_of(first);
    auto b = blocks_of(second);
    const Fingerprint fp_a = parse_identity_pem(first).value().fingerprint;

    auto lf_only = [](std::string text) {
        std::erase(text, '\r');
        return text;
    };
    // In turn: key before certificate, bare LF line ends, stray text around the blocks, and two
    // identities interleaved, where the first block of each kind must win.
    const std::vector<std::string> variants = {
        a[1].text + a[0].text,
        lf_only(first),
        "made by hand\n" + a[0].text + "between\r\n" + a[1].text + "trailing text",
        a[0].text + b[0].text + a[1].text + b[1].text,
    };
    for (const std::string& text : variants) {
        auto parsed = parse_identity_pem(text);
        ASSERT_TRUE(parsed) << parsed.error().full();
        EXPECT_EQ(parsed->fingerprint, fp_a);
        // The fingerprint covers the certificate alone; building the configuration shows that the
        // key is the matching one too.
        EXPECT_TRUE(TlsConfig::create(parsed->certificate_der, parsed->private_key)) << text;
    }
}

TEST(IdentityPem, MissingBlocksAndForeignKeys) {
    const std::string pem = make_identity_pem().value();
    auto blocks = blocks_of(pem);
    struct Case {
        std::string text;
        std::string error;
    };
    // The certificate is reported first, so text lacking both blocks names only the certificate.
    const Case cases[] = {
        {"", "no certificate: no items found"},
        {"just some text\n", "no certificate: no items found"},
        {blocks[1].text, "no certificate: no items found"},
        {blocks[0].text, "no private key: no items found"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_identity_pem(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().full(), c.error);
    }
    // A block whose body is not base64 stops the reader with its own reason.
    auto garbled = parse_identity_pem("-----BEGIN CERTIFICATE-----\r\n!!!!\r\n-----END CERTIFICATE-----\r\n");
    ASSERT_FALSE(garbled);
    EXPECT_TRUE(garbled.error().message().starts_with("no certificate: ")) << garbled.error().full();

    // A key of another certificate is refused when the TLS configuration is built.
    auto mine = parse_identity_pem(pem).value();
    auto other = parse_identity_pem(make_identity_pem().value()).value();
    auto mixed = TlsConfig::create(mine.certificate_der, other.private_key);
    ASSERT_FALSE(mixed);
    EXPECT_FALSE(mixed.error().message().empty());
    // The same certificate with its own key succeeds, so the refusal above comes from the pairing.
    auto config = TlsConfig::create(mine.certificate_der, mine.private_key);
    ASSERT_TRUE(config) << config.error().full();
    // Equal lower and upper bounds leave TLS 1.3 as the one version to negotiate.
    EXPECT_EQ(SSL_CTX_get_min_proto_version((*config)->context()), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version((*config)->context()), TLS1_3_VERSION);
    EXPECT_NE(SSL_CTX_get0_certificate((*config)->context()), nullptr);
}

}  // namespace
}  // namespace quorvel::link
