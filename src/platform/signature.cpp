// Linux side of the signature check: Authenticode verified in-process with OpenSSL, the way
// Windows' trust verification does it: the PE image digest recomputed over the file (all but
// the checksum, the certificate-table entry and the table itself), the signed content matched
// against it, the PKCS#7 signature checked, and the signer's chain built to a trusted root.
#include "platform/signature.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/display_path.hpp"
#include "platform/file_io.hpp"

namespace zembrix::platform {
namespace {

// The OIDs are compared against oid_text results, which are in dotted numeric form, so they are
// kept in that form. kIndirectDataOid is checked twice: as the PKCS#7 content type and as the
// signed contentType attribute.
constexpr std::string_view kIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr std::string_view kPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";
// A certificate table beyond this is no signature a real installer carries.
constexpr std::uint32_t kMaxCertificateTable = 16u << 20;

// Lets each unique_ptr alias below call its OpenSSL free function, so every early return in this
// file releases what was allocated.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using Bytes = std::span<const unsigned char>;

// The newest OpenSSL error's text, clearing the queue.
std::string openssl_error() {
    // The code ERR_get_error hands back is reported. ERR_clear_error then drops any others, so a
    // later failure does not show stale codes from this one.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// A short read, as at end of file, becomes a failure. After success the caller may use all of
// `out`.
Result<> read_exact(const ReadableFile& file, std::uint64_t offset, std::span<unsigned char> out) {
    const auto read = file.read_at(offset, std::as_writable_bytes(out));
    if (!read) return fail(os_error(read.error()));
    if (*read < out.size()) return fail("the file is shorter than its headers say");
    return {};
}

// Assembles a little-endian value: bytes 78 56 34 12 at `at` give 0x12345678. The span index is
// unchecked, so the caller must have four bytes from `at`.
std::uint32_t le32(Bytes b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(Bytes b, std::size_t at) {
    // Both bytes are promoted to int before the shift, so no bits are lost: bytes 0B 01 give
    // 0x010B.
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Where the parts that the image digest leaves out lie in the file.
struct PeLayout {
    std::uint64_t checksum_offset = 0;
    std::uint64_t cert_entry_offset = 0;  // the certificate table's data-directory entry
    std::uint32_t cert_table_offset = 0;
    std::uint32_t cert_table_size = 0;
};

Result<PeLayout> read_pe_layout(const ReadableFile& file) {
    // Every offset below is checked against this size before it is read. The arithmetic is 64-bit,
    // so offsets taken from the headers cannot wrap.
    const auto file_size = static_cast<std::uint64_t>(file.size_hint());
    const auto truncated = [] { return fail("not a Windows executable (PE headers missing)"); };
    unsigned char dos[64];
    if (file_size < sizeof dos || !read_exact(file, 0, dos)) return truncated();
    if (dos[0] != 'M' || dos[1] != 'Z') return truncated();
    // The 32-bit value at 0x3C is the file offset of the PE signature. The signature is followed
    // by the 20-byte COFF header, so 24 bytes cover both, with SizeOfOptionalHeader at offset 20.
    const std::uint64_t pe = le32(dos, 0x3C);
    unsigned char coff[24];
    if (pe + sizeof coff > file_size || !read_exact(file, pe, coff)) return truncated();
    if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) return truncated();
    const std::uint16_t optional_size = le16(coff, 20);
    const std::uint64_t optional = pe + sizeof coff;
    // The optional header needs at least two bytes for the magic. It is read whole, so later
    // offsets index `header` directly.
    if (optional + optional_size > file_size || optional_size < 2) return truncated();
    std::vector<unsigned char> header(optional_size);
    if (!read_exact(file, optional, header)) return truncated();

    const std::uint16_t magic = le16(header, 0);
    std::size_t count_at = 0;
    // The magic tells PE32 (0x10b) from PE32+ (0x20b), and so whether the data-directory count
    // lies 92 or 108 bytes in; the directories follow the count.
    if (magic == 0x10b) {
        count_at = 92;
    } else if (magic == 0x20b) {
        count_at = 108;
    } else {
        return fail("not a Windows executable (unknown optional header)");
    }
    const std::size_t directories = count_at + 4;
    // The certificate table is data-directory entry 4, and each entry is eight bytes. For PE32+,
    // directories is 112 and the entry is at 144, so optional_size must reach 152. A count of 4 or
    // fewer leaves the entry out.
    constexpr std::size_t kSecurityEntry = 4 * 8;
    if (optional_size < directories + kSecurityEntry + 8 || le32(header, count_at) <= 4)
        return fail("the file is not signed");

    PeLayout layout;
    // Offsets in the layout are file offsets, as image_digest reads by them. The checks below also
    // keep its three ranges in order: checksum_offset + 4 lies before cert_entry_offset, which
    // lies 8 or more bytes before cert_table_offset.
    layout.checksum_offset = optional + 64;
    layout.cert_entry_offset = optional + directories + kSecurityEntry;
    layout.cert_table_offset = le32(header, directories + kSecurityEntry);
    layout.cert_table_size = le32(header, directories + kSecurityEntry + 4);
    if (layout.cert_table_offset == 0 || layout.cert_table_size == 0)
        return fail("the file is not signed");
    // Bytes after the table would be covered by neither the digest nor the signature.
    if (layout.cert_table_offset < layout.cert_entry_offset + 8 ||
        std::uint64_t(layout.cert_table_offset) + layout.cert_table_size != file_size ||
        layout.cert_table_size < 8 || layout.cert_table_size > kMaxCertificateTable)
        return fail("the signature is not where a signed file keeps it");
    return layout;
}

Result<std::vector<unsigned char>> image_digest(const ReadableFile& file, const PeLayout& layout,
                                                const EVP_MD* md) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return fail(openssl_error());
    // The checksum and the directory entry change when a signature is added, so both are skipped.
    // The table itself ends the file and is never hashed.
    const std::uint64_t ranges[3][2] = {
        {0, layout.checksum_offset},
        {layout.checksum_offset + 4, layout.cert_entry_offset},
        {layout.cert_entry_offset + 8, layout.cert_table_offset},
    };
    // Data is read in 64 KiB blocks. Each n is the smaller of a block and what remains: a
    // 100000-byte range goes as 65536 then 34464.
    std::vector<unsigned char> block(65536);
    for (const auto& [begin, end] : ranges) {
        for (std::uint64_t at = begin; at < end;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
            if (auto read = read_exact(file, at, std::span(block.data(), n)); !read)
                return fail(read.error());
            EVP_DigestUpdate(ctx.get(), block.data(), n);
            at += n;
        }
    }
    // Sized to the algorithm's output, then trimmed to what EVP_DigestFinal_ex reports writing.
    std::vector<unsigned char> digest(EVP_MD_get_size(md));
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) return fail(openssl_error());
    digest.resize(size);
    return digest;
}

// One DER element: its tag, its contents and the whole encoding.
struct Tlv {
    unsigned char tag = 0;
    Bytes content;
    Bytes whole;
};

// Takes the next element off `in`; definite lengths only, as DER requires.
std::optional<Tlv> take_tlv(Bytes& in) {
    // A short-form length is the second byte itself. With its high bit set, the low seven bits
    // count the big-endian length bytes that follow: 30 82 01 00 gives length 256 and a four-byte
    // header. Zero length bytes (the indefinite form) and more than four are refused.
    if (in.size() < 2) return std::nullopt;
    const unsigned char tag = in[0];
    std::size_t length = in[1];
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t digits = length & 0x7F;
        if (digits == 0 || digits > 4 || in.size() < 2 + digits) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < digits; ++i) length = length << 8 | in[2 + i];
        header += digits;
    }
    // The earlier checks make in.size() at least header, so the subtraction cannot wrap. `in` is
    // then advanced past the element, so repeated calls walk a sequence's fields in order.
    if (in.size() - header < length) return std::nullopt;
    Tlv tlv{tag, in.subspan(header, length), in.subspan(0, header + length)};
    in = in.subspan(header + length);
    return tlv;
}

std::string oid_text(const ASN1_OBJECT* object) {
    char text[128];
    // With its last argument 1, OBJ_obj2txt gives numeric form only. It returns the full length,
    // so a text over 127 bytes yields an empty string, which matches no OID compared against.
    const int n = OBJ_obj2txt(text, sizeof text, object, 1);
    return n > 0 && n < int(sizeof text) ? std::string(text, n) : std::string();
}

std::string oid_text(Bytes der) {
    const unsigned char* p = der.data();
    // d2i_ASN1_OBJECT expects the tag and length too, which is why callers pass Tlv::whole.
    ObjectPtr object(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size())));
    return object ? oid_text(object.get()) : std::string();
}

const EVP_MD* digest_for(std::string_view oid) {
    if (oid == "2.16.840.1.101.3.4.2.1") return EVP_sha256();
    if (oid == "2.16.840.1.101.3.4.2.2") return EVP_sha384();
    if (oid == "2.16.840.1.101.3.4.2.3") return EVP_sha512();
    return nullptr;
}

// What SpcIndirectDataContent says was signed: the digest of a PE image.
struct SignedImage {
    // Both spans point into the PKCS7 structure's buffers. They are valid only while it lives, and
    // verify_signature holds it until verify_pkcs7 returns.
    const EVP_MD* md = nullptr;
    Bytes digest;
    Bytes signed_octets;  // the contents the PKCS#7 message digest covers
};

Result<SignedImage> read_indirect_data(const PKCS7* p7) {
    const auto malformed = [] { return fail("the signature is malformed"); };
    // The caller has already checked that p7 is signed data with d.sign present, so contents may
    // be read here.
    const PKCS7* contents = p7->d.sign->contents;
    if (!contents || oid_text(contents->type) != kIndirectDataOid)
        return fail("the signature does not sign an executable image");
    const ASN1_TYPE* other = contents->d.other;
    if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) return malformed();
    // The sequence's stored data is its complete DER encoding. The outer SEQUENCE (tag 0x30) is
    // taken off first and must be the only element.
    Bytes in(other->value.sequence->data, static_cast<std::size_t>(other->value.sequence->length));
    auto indirect = take_tlv(in);
    if (!indirect || indirect->tag != 0x30 || !in.empty()) return malformed();

    // Two sequences follow in turn. The first names what was signed by an OBJECT IDENTIFIER (tag
    // 0x06). The second holds the digest algorithm and then the digest as an OCTET STRING (tag
    // 0x04).
    Bytes fields = indirect->content;
    auto data = take_tlv(fields);
    auto message_digest = take_tlv(fields);
    if (!data || data->tag != 0x30 || !message_digest || message_digest->tag != 0x30)
        return malformed();
    Bytes data_fields = data->content;
    auto data_type = take_tlv(data_fields);
    if (!data_type || data_type->tag != 0x06 || oid_text(data_type->whole) != kPeImageDataOid)
        return fail("the signature does not sign an executable image");

    Bytes digest_fields = message_digest->content;
    auto algorithm = take_tlv(digest_fields);
    auto digest = take_tlv(digest_fields);
    if (!algorithm || algorithm->tag != 0x30 || !digest || digest->tag != 0x04) return malformed();
    Bytes algorithm_fields = algorithm->content;
    auto algorithm_oid = take_tlv(algorithm_fields);
    if (!algorithm_oid || algorithm_oid->tag != 0x06) return malformed();
    const EVP_MD* md = digest_for(oid_text(algorithm_oid->whole));
    if (!md) return fail("the signature uses an unsupported digest algorithm");
    // The stored digest must be the algorithm's size, e.g. 32 bytes for SHA-256.
    if (digest->content.size() != static_cast<std::size_t>(EVP_MD_get_size(md))) return malformed();
    // signed_octets excludes the outer sequence's tag and length; verify_pkcs7 feeds exactly these
    // to PKCS7_verify as the detached content.
    return SignedImage{md, digest->content, indirect->content};
}

Result<StorePtr> trusted_roots() {
    StorePtr store(X509_STORE_new());
    if (!store) return fail(openssl_error());
    // A non-empty SSL_CERT_FILE replaces the system's roots entirely. If that file fails to load,
    // the call fails rather than falling back to the defaults.
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file && *file) {
        if (X509_STORE_load_file(store.get(), file) != 1)
            return fail("failed to load trusted roots from " + std::string(file) + ": " +
                        openssl_error());
    } else if (X509_STORE_set_default_paths(store.get()) != 1) {
        return fail("failed to load the system's trusted roots: " + openssl_error());
    }
    return store;
}

// An issuing certificate may stand in a code-signing chain when it names no usage or names
// this one (or any).
bool issuer_allows_code_signing(X509* cert) {
    // A certificate without an extended key usage is not limited by one.
    if (!(X509_get_extension_flags(cert) & EXFLAG_XKUSAGE)) return true;
    return X509_get_extended_key_usage(cert) & (XKU_CODE_SIGN | XKU_ANYEKU);
}

// The signing certificate itself must be meant for code signing: an extended key usage that
// names it, and, where a key usage is given, digital signatures among it.
bool leaf_signs_code(X509* cert) {
    // Unlike an issuer, the signer needs an extended key usage naming code signing; any-purpose
    // alone does not count. The result reaches the caller as signs_code instead of failing
    // verification.
    const std::uint32_t flags = X509_get_extension_flags(cert);
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN))
        return false;
    return !(flags & EXFLAG_KUSAGE) || (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE);
}

// The subject's common name; the whole subject on one line when it has none or several, so
// that such a name matches no publisher's.
std::string signer_name(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    // Searching again from `at` finds a second common name if there is one. The common name is
    // used only when exactly one exists.
    if (at >= 0 && X509_NAME_get_index_by_NID(subject, NID_commonName, at) < 0) {
        unsigned char* text = nullptr;
        const int n =
            ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
        // ASN1_STRING_to_UTF8 allocates the text, which is freed once copied. If it fails, the
        // full subject is used instead.
        if (n >= 0) {
            std::string name(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
            OPENSSL_free(text);
            return name;
        }
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), subject, 0, XN_FLAG_RFC2253) < 0) return "";
    char* data = nullptr;
    // The pointer is into the BIO's own memory, so it is copied before `out` frees it. A failed or
    // empty print gives an empty name.
    const long size = BIO_get_mem_data(out.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

Result<Signer> verify_pkcs7(PKCS7* p7, const SignedImage& image) {
    // Only one signer info is accepted, so the single certificate checked below is the one whose
    // signature counts.
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7)) != 1)
        return fail("the signature must have exactly one signer");
    PKCS7_SIGNER_INFO* signer_info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    // Authenticode signs its attributes, and they must say what was signed.
    const ASN1_TYPE* content_type = PKCS7_get_signed_attribute(signer_info, NID_pkcs9_contentType);
    if (!content_type || content_type->type != V_ASN1_OBJECT ||
        oid_text(content_type->value.object) != kIndirectDataOid)
        return fail("the signature is malformed");

    auto store = trusted_roots();
    if (!store) return fail(store.error());
    // With PKCS7_NOVERIFY, PKCS7_verify checks the signature and its signed message digest over
    // these octets but builds no chain.
    BioPtr content(
        BIO_new_mem_buf(image.signed_octets.data(), static_cast<int>(image.signed_octets.size())));
    // The chain is built below with code-signing rules rather than PKCS7_verify's e-mail ones.
    if (!content ||
        PKCS7_verify(p7, nullptr, store->get(), content.get(), nullptr, PKCS7_NOVERIFY) != 1)
        return fail("the signature does not match its content: " + openssl_error());

    // The stack must be freed but the certificates in it belong to p7, so `signer` stays valid
    // after sk_X509_free.
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        return fail("the signer's certificate is missing");
    }
    X509* signer = sk_X509_value(signers, 0);
    sk_X509_free(signers);

    StoreCtxPtr ctx(X509_STORE_CTX_new());
    // The certificates carried in the signature are offered only as untrusted intermediates. The
    // chain must end in a certificate from the store.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store->get(), signer, p7->d.sign->cert) != 1)
        return fail(openssl_error());
    if (X509_verify_cert(ctx.get()) != 1)
        return fail(std::string("the signer's certificate is not trusted: ") +
                    X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    // Index 0 of the built chain is the signer. The loop checks each issuer above it, the root
    // included.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    for (int i = 1; i < sk_X509_num(chain); ++i)
        if (!issuer_allows_code_signing(sk_X509_value(chain, i)))
            return fail("the signer's certificate is issued by one not for code signing");
    return Signer{signer_name(signer), leaf_signs_code(signer)};
}

}  // namespace

Result<Signer> verify_signature(const std::filesystem::path& path) {
    // Clears errors left on this thread by earlier OpenSSL calls, so openssl_error reports only
    // this check's failures.
    ERR_clear_error();
    const auto file = open_file(path);
    if (!file) {
        if (file.error().code == kNotRegularFile) return fail("not a regular file");
        return fail(
            os_error_with_context("failed to open " + display_path(path), file.error().code));
    }

    auto layout = read_pe_layout(*file);
    if (!layout) return fail(layout.error());

    // read_pe_layout caps cert_table_size at 16 MiB, which bounds this allocation.
    std::vector<unsigned char> table(layout->cert_table_size);
    if (auto read = read_exact(*file, layout->cert_table_offset, table); !read)
        return fail(read.error());
    // One WIN_CERTIFICATE of revision 2 holding PKCS#7 signed data, then only zero padding.
    const std::uint32_t length = le32(table, 0);
    // The length counts the eight header bytes, so the DER spans length - 8 bytes from offset 8. A
    // length under 8 or past the table is refused before it bounds the parse.
    if (length < 8 || length > table.size() || le16(table, 4) != 0x0200 || le16(table, 6) != 0x0002)
        return fail("the signature is malformed");
    const unsigned char* der = table.data() + 8;
    // d2i_PKCS7 advances `der` past the bytes it parsed, which may be fewer than length - 8.
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &der, static_cast<long>(length - 8)));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign)
        return fail("the signature is malformed");
    // Every byte from where parsing stopped to the table's end must be zero. For a 4096-byte table
    // holding 2900 bytes of DER, bytes 2908 through 4095 are checked.
    for (const unsigned char* p = der; p < table.data() + table.size(); ++p)
        if (*p != 0) return fail("the signature is followed by unsigned data");

    auto image = read_indirect_data(p7.get());
    if (!image) return fail(image.error());
    // The file is hashed with the algorithm the signature names. The hashes are compared before
    // any signature or chain work.
    auto digest = image_digest(*file, *layout, image->md);
    if (!digest) return fail(digest.error());
    // CRYPTO_memcmp's time does not depend on where the bytes differ.
    if (digest->size() != image->digest.size() ||
        CRYPTO_memcmp(digest->data(), image->digest.data(), digest->size()) != 0)
        return fail("the file's digest does not match its signature");
    return verify_pkcs7(p7.get(), *image);
}

}  // namespace zembrix::platform
