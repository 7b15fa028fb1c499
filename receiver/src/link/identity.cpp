/*
 * Loads this computer's certificate and private key from identity.pem, or makes them on the first
 * start, and bundles them with the paired phones into an Identity. load_identity_in drives the
 * work: it reads and parses the file, and only when there is none does it generate a key, sign a
 * certificate with it and publish both as PEM text. Fresh text goes through the same parser as a
 * stored file, so both paths yield the same IdentityPem. Phones recognise this computer by the
 * certificate's fingerprint, so an existing file that cannot be read or parsed ends in an error
 * and is not replaced.
 */
#include "link/identity.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "storage/logging.hpp"
#include "storage/text.hpp"

namespace quorvel::link {
namespace {

constexpr std::string_view pairing_log_target = "quorvel_receiver::pairing";

// One decoded block: the label is the text after BEGIN, which later tells the key formats apart,
// and the bytes are the decoded body.
struct PemBlock {
    std::string label;
    std::vector<std::uint8_t> der;
};

// The first block whose label `wanted` accepts, scanning `text` from its start.
// Text outside blocks is skipped; a block the reader cannot decode ends the scan.
template <typename Wanted>
Result<PemBlock> find_pem_block(std::string_view text, Wanted wanted) {
    // Errors left over from earlier calls would otherwise be mistaken for the outcome of this scan
    // when the queue is read below.
    ERR_clear_error();
    // The BIO reads the caller's memory without copying it, so `text` must stay alive during the
    // scan.
    ossl::Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return fail("{}", ossl::error_text());
    for (;;) {
        char* name_raw = nullptr;
        char* header_raw = nullptr;
        unsigned char* data_raw = nullptr;
        long size = 0;
        // Each call goes on where the previous one stopped in the BIO, which is how the loop walks
        // from block to block.
        if (PEM_read_bio(bio.get(), &name_raw, &header_raw, &data_raw, &size) != 1) {
            unsigned long code = ERR_peek_last_error();
            // OpenSSL reports the end of the text as a missing start line, so this case means that
            // no wanted block was found, while other codes mean a damaged one.
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return fail("no items found");
            }
            return fail("{}", ossl::error_text());
        }
        // All three buffers get an owner before the label is tested, so a block that is passed
        // over is freed too. The header is held only for that.
        ossl::Text name(name_raw);
        ossl::Text header(header_raw);
        ossl::Memory data(data_raw);
        if (wanted(std::string_view(name.get())))
            return PemBlock{name.get(), std::vector<std::uint8_t>(data.get(), data.get() + size)};
    }
}

std::string pem_block(std::string_view label, std::span<const std::uint8_t> der) {
    std::string body = base64_encode(der);
    std::string out = fmt::format("-----BEGIN {}-----\r\n", label);
    // Splits the base64 into lines of 64 characters, as PEM requires; a body of 100 becomes lines
    // of 64 and 36, because substr stops at the end of the string.
    for (std::size_t at = 0; at < body.size(); at += 64) {
        out += body.substr(at, 64);
        out += "\r\n";
    }
    out += fmt::format("-----END {}-----\r\n", label);
    return out;
}

// Runs an OpenSSL i2d function. Given a null output pointer, it allocates the buffer itself and
// returns the length, so the buffer must be freed here after the copy; zero or a negative length
// means failure.
template <typename Encode, typename Handle>
Result<std::vector<std::uint8_t>> to_der(Encode encode, Handle* handle) {
    unsigned char* raw = nullptr;
    int size = encode(handle, &raw);
    if (size <= 0) return fail("{}", ossl::error_text());
    ossl::Memory owned(raw);
    return std::vector<std::uint8_t>(raw, raw + size);
}

// Builds a self-signed certificate for `key`. The serial number depends only on the public key,
// and the signature comes last so that it covers every field set before it.
Result<ossl::X509Ptr> make_certificate(EVP_PKEY* key) {
    // Serial: the first 20 bytes of the SHA-256 of the public point, made positive.
    unsigned char point[65];
    std::size_t point_size = 0;
    // An uncompressed P-256 point is one format byte and two coordinates of 32 bytes, 65 in all;
    // any other size is refused, because the hash below covers the whole array.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &point_size) != 1 ||
        point_size != sizeof point)
        return fail("{}", ossl::error_text("the public key has no uncompressed point"));
    Fingerprint digest = certificate_fingerprint(point);
    // A DER integer is signed, so a first byte of 0xC3 would need a zero byte in front and make 21
    // bytes. Clearing the top bit turns it into 0x43 and keeps the serial within the 20 bytes
    // X.509 allows.
    digest[0] &= 0x7F;
    ossl::BigNum serial_number(BN_bin2bn(digest.data(), 20, nullptr));
    ossl::Asn1Integer serial(serial_number ? BN_to_ASN1_INTEGER(serial_number.get(), nullptr) : nullptr);

    ossl::X509Name name(X509_NAME_new());
    ossl::Asn1Time not_before(ASN1_TIME_new());
    ossl::Asn1Time not_after(ASN1_TIME_new());
    ossl::GeneralNames alt_names(sk_GENERAL_NAME_new_null());
    ossl::X509Ptr certificate(X509_new());
    if (!serial || !name || !not_before || !not_after || !alt_names || !certificate)
        return fail("{}", ossl::error_text("out of memory"));

    GENERAL_NAME* dns = GENERAL_NAME_new();
    ASN1_IA5STRING* dns_name = ASN1_IA5STRING_new();
    // Until the two are joined below, neither owns the other, so both are freed by hand; the free
    // functions accept null.
    if (dns == nullptr || dns_name == nullptr || ASN1_STRING_set(dns_name, "quorvel", 7) != 1) {
        GENERAL_NAME_free(dns);
        ASN1_IA5STRING_free(dns_name);
        return fail("{}", ossl::error_text("out of memory"));
    }
    GENERAL_NAME_set0_value(dns, GEN_DNS, dns_name);
    // The name now belongs to `dns`, and a successful push hands `dns` to the stack. After a
    // failed push it still belongs to this function, and freeing it frees the name as well.
    if (sk_GENERAL_NAME_push(alt_names.get(), dns) <= 0) {
        GENERAL_NAME_free(dns);
        return fail("{}", ossl::error_text("out of memory"));
    }

    // The chain stops at the first step that fails. Subject and issuer get the same name because
    // the certificate signs itself, and X509_sign returns the signature's length, hence the test
    // for more than 0 instead of 1.
    const bool built =
        X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
        X509_set_serialNumber(certificate.get(), serial.get()) == 1 &&
        X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>("Quorvel"), -1, -1, 0) == 1 &&
        X509_set_subject_name(certificate.get(), name.get()) == 1 &&
        X509_set_issuer_name(certificate.get(), name.get()) == 1 &&
        // UTCTime before 2050 and GeneralizedTime after, as X.509 requires.
        ASN1_TIME_set_string_X509(not_before.get(), "19750101000000Z") == 1 &&
        ASN1_TIME_set_string_X509(not_after.get(), "40960101000000Z") == 1 &&
        X509_set1_notBefore(certificate.get(), not_before.get()) == 1 &&
        X509_set1_notAfter(certificate.get(), not_after.get()) == 1 &&
        X509_set_pubkey(certificate.get(), key) == 1 &&
        X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, alt_names.get(), 0, X509V3_ADD_DEFAULT) == 1 &&
        X509_sign(certificate.get(), key, EVP_sha256()) > 0;
    if (!built) return fail("{}", ossl::error_text("the certificate cannot be built"));
    return certificate;
}

// Gives `path` the new file only when there is none yet, so two programs
// starting at once never replace an identity the other has already used.
// Returns false when another writer got there first.
Result<bool> publish_new_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path staged = unique_temp_path(path);
    staged.replace_extension(".new");
    // The complete file is written under a temporary name first, so no other program can see a
    // half-written identity. Mode 0600 limits it to its owner, since it contains the private key.
    if (auto written = write_atomically(staged, bytes, 0600); !written) return std::unexpected(written.error());
    // A hard link fails with EEXIST when the name is taken, where a rename would replace the file;
    // this decides which of two programs wins.
    int linked = ::link(staged.c_str(), path.c_str());
    // Saved at once, because the calls that follow may change errno.
    int error = errno;
    if (linked != 0 && error != EEXIST) {
        // A file system without hard links: fall back to a plain rename.
        if (::rename(staged.c_str(), path.c_str()) == 0) return true;
        error = errno;
        ::unlink(staged.c_str());
        return fail("{}", std::strerror(error));
    }
    ::unlink(staged.c_str());
    // The staged name is gone in both outcomes; after a successful link the contents live on under
    // `path`.
    return linked == 0;
}

// Where `path` leads when it is a symbolic link to nothing: reading it finds
// no file, yet a new one cannot take its place without dropping the link,
// which may lead to the identity on a drive that is not there right now.
std::optional<std::string> dangling_link_target(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself instead of following it. The target is not tested
    // here, so the answer means "dangling" only after a read of `path` has failed with NotFound.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    const auto target = std::filesystem::read_symlink(path, ec);
    // A link whose target cannot be read still returns a value, so the caller refuses to write
    // over it.
    return ec ? std::string("?") : target.string();
}

Result<IdentityPem> read_identity_file(const std::filesystem::path& path, const std::string& text) {
    if (!is_valid_utf8(text))
        return fail(Error("stream did not contain valid UTF-8").wrap(fmt::format("reading {}", path.string())));
    return parse_identity_pem(text).context("reading {}", path.string());
}

}  // namespace

Result<IdentityPem> parse_identity_pem(std::string_view text) {
    // The certificate and the key are found by separate scans from the start of the text, so their
    // order in the file does not matter, and the first match of each kind is used.
    auto certificate = find_pem_block(text, [](std::string_view label) { return label == "CERTIFICATE"; });
    if (!certificate) return fail("no certificate: {}", certificate.error().message());
    auto key = find_pem_block(text, [](std::string_view label) {
        return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
    });
    if (!key) return fail("no private key: {}", key.error().message());

    IdentityPem pem;
    pem.fingerprint = certificate_fingerprint(certificate->der);
    pem.certificate_der = std::move(certificate->der);
    // The label names the key's encoding. The last branch can only be "EC PRIVATE KEY", since the
    // scan above accepts just three labels.
    pem.private_key.form = key->label == "PRIVATE KEY"       ? PrivateKeyForm::Pkcs8
                           : key->label == "RSA PRIVATE KEY" ? PrivateKeyForm::Pkcs1
                                                             : PrivateKeyForm::Sec1;
    pem.private_key.der = std::move(key->der);
    return pem;
}

Result<std::string> make_identity_pem() {
    ERR_clear_error();
    ossl::PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return fail("{}", ossl::error_text("key generation failed"));
    auto certificate = make_certificate(key.get());
    if (!certificate) return std::unexpected(certificate.error());

    auto certificate_der = to_der(i2d_X509, certificate->get());
    if (!certificate_der) return std::unexpected(certificate_der.error());
    // Wrapping the key as PKCS#8 is what makes the label "PRIVATE KEY" right, and
    // parse_identity_pem maps that label back to Pkcs8.
    ossl::Pkcs8 info(EVP_PKEY2PKCS8(key.get()));
    if (!info) return fail("{}", ossl::error_text());
    auto key_der = to_der(i2d_PKCS8_PRIV_KEY_INFO, info.get());
    if (!key_der) return std::unexpected(key_der.error());
    return pem_block("CERTIFICATE", *certificate_der) + pem_block("PRIVATE KEY", *key_der);
}

Result<std::shared_ptr<const Identity>> load_identity() {
    auto dir = config_dir();
    if (!dir) return fail("no config folder to keep this computer's key in");
    return load_identity_in(*dir);
}

// Returns the identity kept in `dir`, making it when the file does not exist. If another program
// publishes first, round one ends with `pem` still empty and round two reads that program's file,
// so both end up with the same certificate.
Result<std::shared_ptr<const Identity>> load_identity_in(const std::filesystem::path& dir) {
    const std::filesystem::path path = dir / "identity.pem";
    std::optional<IdentityPem> pem;
    // A second round only when another program made the file between our read and our write.
    for (int round = 0; round < 2 && !pem; ++round) {
        auto text = read_file(path, max_own_file_bytes);
        if (text) {
            auto parsed = read_identity_file(path, *text);
            // A file that is there but cannot be parsed ends the load; it is not treated as
            // missing.
            if (!parsed) return std::unexpected(parsed.error());
            pem = std::move(*parsed);
            break;
        }
        // Only a file that does not exist is made anew; any other failure
        // (access, I/O, a folder not there for a moment) must not cost the
        // user every pairing.
        if (!text.error().is(ErrorKind::NotFound))
            return fail(text.error().wrap(fmt::format("reading {}", path.string())));
        // Must come before anything is made: a dangling link also reads as NotFound, and would
        // otherwise be taken for a first start.
        if (auto target = dangling_link_target(path))
            return fail(Error::format("it is a symbolic link to {}, which does not exist", *target)
                            .wrap(fmt::format("reading {}", path.string())));

        auto made = make_identity_pem();
        if (!made) return std::unexpected(made.error());
        auto parsed = parse_identity_pem(*made);
        if (!parsed) return std::unexpected(parsed.error());
        auto published = publish_new_file(path, *made);
        if (!published) return fail(published.error().wrap(fmt::format("writing {}", path.string())));
        // When publishing lost the race, the key just made is dropped and the loop reads the
        // winner's file.
        if (*published) {
            log_target(pairing_log_target)->info("made this computer's pairing identity {}",
                                            fmt_fingerprint(parsed->fingerprint));
            pem = std::move(*parsed);
        }
    }
    // Reached when both rounds found no file and yet lost the race to create it.
    if (!pem) return fail(Error("the file keeps changing").wrap(fmt::format("reading {}", path.string())));

    auto paired_store = PairedStore::load_file(dir / "paired-phones.json");
    auto tls_config = TlsConfig::create(pem->certificate_der, pem->private_key);
    if (!tls_config) return fail(tls_config.error().wrap("using this computer's certificate"));
    // The TLS setup, the paired phones and the fingerprint are handed out together as one shared
    // object that its holders cannot change through this pointer.
    return std::make_shared<const Identity>(Identity{*tls_config, std::move(paired_store), pem->fingerprint});
}

}  // namespace quorvel::link
