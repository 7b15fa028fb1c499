#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/core_names.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "link/identity.hpp"
#include "fifo_in_place.hpp"
#include "file_checks.hpp"
#include "pairing_folder.hpp"

namespace quorvel::link {
namespace {

namespace fs = std::filesystem;

using testing::mode_of;
using testing::read_text;
using testing::write_text;

// The standard output of the openssl tool run with `arguments` on `file`.
std::string openssl(const std::string& arguments, const fs::path& file) {
    std::string command = "openssl " + arguments + " -in '" + file.string() + "'";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::array<char, 4096> buffer{};
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

std::string hex_with_colons(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) text += fmt::format("{}{:02X}", text.empty() ? "" : ":", b);
    return text;
}

class IdentityFiles : public testing::PairingFolderTest {
protected:
    fs::path file() const { return dir() / "identity.pem"; }
};

TEST_F(IdentityFiles, FirstStartMakesAPrivateFileWithTheDescribedCertificate) {
    auto identity = load_identity();
    ASSERT_TRUE(identity) << identity.error().full();
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);
    // Nothing but the identity is left in the folder (no temporary files).
    EXPECT_EQ(testing::names_in(dir()), std::vector<std::string>{"identity.pem"});

    const std::string shown = openssl("x509 -noout -subject -ext subjectAltName -enddate", file());
    EXPECT_EQ(shown,
              "subject=CN = Quorvel\n"
              "X509v3 Subject Alternative Name: \n"
              "    DNS:quorvel\n"
              "notAfter=Jan  1 00:00:00 4096 GMT\n");
    const std::string text = openssl("x509 -noout -text -nameopt show_type", file());
    for (const char* line : {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "Subject: CN=UTF8STRING:Quorvel",
                             "Issuer: CN=UTF8STRING:Quorvel", "Not Before: Jan  1 00:00:00 1975 GMT", "NIST CURVE: P-256"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The subject alternative name is the only extension.
    std::size_t extensions = 0;
    for (std::size_t at = text.find("X509v3 "); at != std::string::npos; at = text.find("X509v3 ", at + 1)) ++extensions;
    EXPECT_EQ(extensions, 2u) << text;  // "X509v3 extensions:" and the one name
    // UTCTime for 1975, GeneralizedTime for 4096.
    const std::string asn1 = openssl("asn1parse", file());
    EXPECT_NE(asn1.find("UTCTIME           :750101000000Z"), std::string::npos);
    EXPECT_NE(asn1.find("GENERALIZEDTIME   :40960101000000Z"), std::string::npos);

    // The fingerprint is the SHA-256 of the certificate's DER, and the log says it.
    const Fingerprint& fingerprint = (*identity)->fingerprint;
    EXPECT_EQ(openssl("x509 -noout -fingerprint -sha256", file()),
              "sha256 Fingerprint=" + hex_with_colons(fingerprint) + "\n");
    EXPECT_EQ(log->lines(),
              std::vector<std::string>{"info made this computer's pairing identity " + fingerprint_text(fingerprint) + ""});

    // Serial: the first 20 bytes of the SHA-256 of the public point, top bit cleared.
    auto pem = parse_identity_pem(read_text(file())).value();
    const unsigned char* at = pem.certificate_der.data();
    ossl::X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(pem.certificate_der.size())));
    ASSERT_TRUE(certificate);
    unsigned char point[65];
    std::size_t point_size = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(X509_get0_pubkey(certificate.get()), OSSL_PKEY_PARAM_PUB_KEY, point,
                                              sizeof point, &point_size),
              1);
    ASSERT_EQ(point_size, 65u);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(point, sizeof point, digest);
    digest[0] &= 0x7F;
    ossl::BigNum serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    std::array<unsigned char, 20> serial_bytes{};
    ASSERT_EQ(BN_bn2binpad(serial.get(), serial_bytes.data(), 20), 20);
    EXPECT_EQ(std::vector<unsigned char>(serial_bytes.begin(), serial_bytes.end()),
              std::vector<unsigned char>(digest, digest + 20));
    EXPECT_EQ(openssl("pkey -noout", file()), "");
}

TEST_F(IdentityFiles, LaterStartsReadTheSameFileUnchanged) {
    auto first = load_identity();
    ASSERT_TRUE(first) << first.error().full();
    const std::string bytes = read_text(file());
    auto second = load_identity();
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ((*second)->fingerprint, (*first)->fingerprint);
    EXPECT_EQ(read_text(file()), bytes);
    EXPECT_EQ(log->lines().size(), 1u);  // made once
    EXPECT_TRUE((*second)->paired_store);
    EXPECT_EQ((*second)->paired_store->path(), dir() / "paired-phones.json");
}

TEST_F(IdentityFiles, ProgramsStartingTogetherShareOneIdentity) {
    for (int round = 0; round < 5; ++round) {
        fs::remove_all(dir());
        std::array<Fingerprint, 4> seen{};
        std::vector<std::thread> starts;
        for (auto& fingerprint : seen)
            starts.emplace_back([&fingerprint] { fingerprint = load_identity().value()->fingerprint; });
        for (auto& start : starts) start.join();
        const Fingerprint on_disk = parse_identity_pem(read_text(file())).value().fingerprint;
        for (const auto& fingerprint : seen) EXPECT_EQ(fingerprint, on_disk);
    }
}

TEST_F(IdentityFiles, AFileThatCannotBeUsedIsAnErrorAndStaysAsItIs) {
    const std::string good = make_identity_pem().value();
    const std::string other = make_identity_pem().value();
    const std::string certificate_only = good.substr(0, good.find("-----BEGIN PRIVATE KEY"));
    const std::string foreign_key = certificate_only + other.substr(other.find("-----BEGIN PRIVATE KEY"));
    struct Case {
        std::string contents;
        std::string error;
    };
    const Case cases[] = {
        {"", "reading " + file().string() + ": no certificate: no items found"},
        {certificate_only, "reading " + file().string() + ": no private key: no items found"},
        {"\xff\xfe", "reading " + file().string() + ": stream did not contain valid UTF-8"},
        {foreign_key, "using this computer's certificate: "},
        {good + std::string(max_own_file_bytes, '\n'), "reading " + file().string() + ": larger than 1048576 bytes"},
    };
    fs::create_directories(dir());
    for (const Case& c : cases) {
        write_text(file(), c.contents);
        auto identity = load_identity();
        ASSERT_FALSE(identity);
        EXPECT_TRUE(identity.error().full().starts_with(c.error)) << identity.error().full();
        EXPECT_EQ(read_text(file()), c.contents);
    }
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(IdentityFiles, AFifoInPlaceIsAnErrorWithoutWaiting) {
    testing::FifoInPlace in_place(file(), make_identity_pem().value());
    auto identity = load_identity();
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().full(), "reading " + file().string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(file()));
    EXPECT_TRUE(log->lines().empty());
}

TEST_F(IdentityFiles, OnlyAMissingFileMakesANewIdentity) {
    // The file cannot be read: it is a folder.
    fs::create_directories(file());
    auto unreadable = load_identity();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().full(), "reading " + file().string() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(file()));

    // A link to a file that is not there (on a drive not mounted, say) is
    // neither followed by a new file nor replaced by one.
    fs::remove_all(file());
    fs::create_symlink(temp / "elsewhere" / "identity.pem", file());
    auto dangling = load_identity();
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().full(), "reading " + file().string() + ": it is a symbolic link to " +
                                           (temp / "elsewhere" / "identity.pem").string() + ", which does not exist");
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(temp / "elsewhere"));

    // The configuration folder is not a folder (a drive not there, say).
    fs::remove_all(temp / "appdata");
    fs::create_directories(temp / "appdata");
    write_text(dir(), "not a folder");
    auto no_folder = load_identity();
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().full(), "reading " + file().string() + ": Not a directory");
    EXPECT_EQ(read_text(dir()), "not a folder");
    EXPECT_TRUE(log->lines().empty());

    // Without any configuration folder there is nowhere to keep the key.
    const char* home = std::getenv("HOME");
    std::string saved_home = home != nullptr ? home : "";
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    auto nowhere = load_identity();
    if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().full(), "no config folder to keep this computer's key in");
}

}  // namespace
}  // namespace quorvel::link
