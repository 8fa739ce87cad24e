/*
 * Makes a new key and a certificate signed with that same key, and returns both DER-encoded. Each
 * GnuTLS step that can fail goes through `check`, which throws on an error code. The handles
 * belong to unique_ptrs right after their creation, so a throw at a later step still frees them.
 * Signing comes after the last field is set, because the signature covers them all.
 */
#include "platform/quic/certificate.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <chrono>
#include <memory>

namespace platform::quic {

namespace {

// GnuTLS reports errors as negative codes, so zero and positive results pass. `what` names the
// failed step at the front of the message.
void check(int rv, const char* what) {
  if (rv < 0) throw CertificateError(std::string(what) + ": " + gnutls_strerror(rv));
}

struct KeyDeleter {
  void operator()(gnutls_x509_privkey_int* k) const { gnutls_x509_privkey_deinit(k); }
};
struct CrtDeleter {
  void operator()(gnutls_x509_crt_int* c) const { gnutls_x509_crt_deinit(c); }
};

// The export calls allocate the buffer and leave it to the caller, who must release it with
// `gnutls_free`. Afterwards `d` may serve another export.
Bytes take(gnutls_datum_t& d) {
  Bytes out(d.data, d.data + d.size);
  gnutls_free(d.data);
  return out;
}

// Accepts 0x21 to 0x7e only: an empty name, a space, a control character or any byte of a UTF-8
// "é" is refused.
bool ia5(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

ServerIdentity generate_self_signed(const std::vector<SubjectAltName>& names) {
  gnutls_x509_privkey_t raw_key = nullptr;
  check(gnutls_x509_privkey_init(&raw_key), "key");
  std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter> key(raw_key);
  check(gnutls_x509_privkey_generate(raw_key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "key generation");

  gnutls_x509_crt_t raw_crt = nullptr;
  check(gnutls_x509_crt_init(&raw_crt), "certificate");
  std::unique_ptr<gnutls_x509_crt_int, CrtDeleter> crt(raw_crt);
  check(gnutls_x509_crt_set_version(raw_crt, 3), "certificate version");
  std::uint8_t serial[16];
  check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "serial number");
  // DER integers are signed: a first byte of 0x9c would make the number negative, and the mask
  // turns it into 0x1c.
  serial[0] &= 0x7f;  // positive
  check(gnutls_x509_crt_set_serial(raw_crt, serial, sizeof serial), "serial number");
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Starting a day back keeps the certificate valid for peers whose clocks run up to 24 hours
  // behind.
  check(gnutls_x509_crt_set_activation_time(raw_crt, now - 24 * 3600), "validity");
  check(gnutls_x509_crt_set_expiration_time(raw_crt, now + 3650L * 24 * 3600), "validity");
  check(gnutls_x509_crt_set_dn(raw_crt, "CN=self-signed", nullptr), "subject");
  check(gnutls_x509_crt_set_key(raw_crt, raw_key), "public key");
  for (const auto& name : names) {
    if (const auto* dns = std::get_if<DnsName>(&name)) {
      if (!ia5(dns->name)) throw CertificateError("DNS name is not ASCII: " + dns->name);
      // APPEND adds to the names already set, which keeps the order of `names`.
      check(gnutls_x509_crt_set_subject_alt_name(raw_crt, GNUTLS_SAN_DNSNAME, dns->name.data(),
                                                 static_cast<unsigned>(dns->name.size()), GNUTLS_FSAN_APPEND),
            "subject alternative name");
    } else {
      const auto& ip = std::get<boost::asio::ip::address>(name);
      if (ip.is_v4()) {
        // An address entry holds raw bytes in network order, 4 here and 16 for IPv6, not text.
        auto b = ip.to_v4().to_bytes();
        check(gnutls_x509_crt_set_subject_alt_name(raw_crt, GNUTLS_SAN_IPADDRESS, b.data(), b.size(),
                                                   GNUTLS_FSAN_APPEND),
              "subject alternative name");
      } else {
        auto b = ip.to_v6().to_bytes();
        check(gnutls_x509_crt_set_subject_alt_name(raw_crt, GNUTLS_SAN_IPADDRESS, b.data(), b.size(),
                                                   GNUTLS_FSAN_APPEND),
              "subject alternative name");
      }
    }
  }
  // The certificate is passed as its own issuer, which makes it self-signed.
  check(gnutls_x509_crt_sign2(raw_crt, raw_crt, raw_key, GNUTLS_DIG_SHA256, 0), "self-signing");

  ServerIdentity id;
  gnutls_datum_t out{};
  check(gnutls_x509_crt_export2(raw_crt, GNUTLS_X509_FMT_DER, &out), "certificate export");
  id.certificate_der = take(out);
  // No password and the PLAIN flag: the returned key is not encrypted.
  check(gnutls_x509_privkey_export2_pkcs8(raw_key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &out),
        "key export");
  id.private_key_pkcs8_der = take(out);
  return id;
}

}  // namespace platform::quic
