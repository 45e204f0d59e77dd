/*
 * Tests RSA key pairs made by make_keys: DER export and import in both directions, the state form
 * that saves and restores a key, PSS signing and verifying, and agreement with the openssl command
 * line. One pair, made once by pair_a, is shared by most tests, and tests that need an unrelated
 * pair make their own. The import tests cover what is accepted (PKCS#1 and PKCS#8 RSA, and private
 * DER also through PublicKey) and what is refused with ValueError. They also check that no call
 * leaves entries in OpenSSL's per-thread error queue. The interop fixture writes the shared pair
 * and a data file to a temporary directory and runs openssl pkeyutl there.
 */
#include "velmora/sealcraft/keys.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "velmora/utils/error.hpp"
#include "velmora/utils/temp_files.hpp"

namespace velmora::sealcraft {
namespace {

// Wraps text in a Bytes, so literals can be passed where the key API takes bytes.
Bytes bytes(std::string_view text) { return Bytes(text); }

// One pair for the whole suite: generation is the slow part.
const auto& pair_a() {
  // A function-local static is initialised once on first call, and the language makes that
  // thread-safe; every caller, including the threads of the many-threads test, shares this one
  // pair, so no test may change it.
  static const auto pair = make_keys();
  return pair;
}

TEST(Keys, ExportImportRoundTripsAreByteIdentical) {
  const auto& [priv, pub] = pair_a();
  const Bytes priv_der = priv->export_();
  const Bytes pub_der = pub->export_();
  // PKCS#1: SEQUENCE { INTEGER 0, INTEGER modulus, ... }; PKCS#8 would have an AlgorithmIdentifier
  // SEQUENCE where the modulus stands.
  EXPECT_EQ(priv_der.view().substr(0, 2), "\x30\x82");
  EXPECT_EQ(priv_der.view().substr(4, 4), std::string_view("\x02\x01\x00\x02", 4));
  EXPECT_EQ(pub_der.size(), 294u);
  // Import then export must give back the very same bytes, so export neither re-encodes into
  // another form nor drops fields.
  EXPECT_EQ(PrivateKey::import_key(priv_der)->export_(), priv_der);
  EXPECT_EQ(PublicKey::import_key(pub_der)->export_(), pub_der);
}

TEST(Keys, PrivateDerImportedAsPublicKeyExportsPrivateDerAgain) {
  const Bytes priv_der = pair_a().first->export_();
  // PublicKey::import_key accepts private DER and keeps the private material: export gives the
  // private PKCS#1 DER back, not a public-only encoding.
  EXPECT_EQ(PublicKey::import_key(priv_der)->export_(), priv_der);
}

TEST(Keys, StateHoldsOnlyTheDerAndRestoresTheSameKey) {
  const auto& [priv, pub] = pair_a();
  const Value state = pub->get_state();
  // The state is an object with exactly one member, "_key", which holds the DER as binary;
  // from_state rebuilds a key whose export matches the original.
  ASSERT_EQ(state.size(), 1u);
  ASSERT_TRUE(state["_key"].is_binary());
  EXPECT_EQ(PublicKey::from_state(state)->export_(), pub->export_());
  EXPECT_EQ(PrivateKey::from_state(priv->get_state())->export_(), priv->export_());
}

TEST(Keys, BadStateIsRefused) {
  // A state without "_key" raises KeyError; a "_key" holding text rather than binary raises the
  // TypeError whose message is checked below.
  EXPECT_THROW(PublicKey::from_state(Value::object()), utils::KeyError);
  try {
    PublicKey::from_state(Value{{"_key", "text"}});
    // Reached only if from_state returns, so the test fails unless it throws.
    FAIL();
  } catch (const utils::TypeError& e) {
    EXPECT_STREQ(e.what(), "Argument 'raw' has incorrect type (expected bytes, got str)");
  }
}

// The DER of key written by encode (an OpenSSL i2d function).
template <class Encode>
Bytes der_of(EVP_PKEY* key, Encode encode) {
  unsigned char* out = nullptr;
  // When *out is null, OpenSSL's i2d functions allocate the buffer themselves and return its
  // length, or a value of zero or less on failure.
  const int length = encode(key, &out);
  EXPECT_GT(length, 0);
  // The bytes are copied into Bytes before OPENSSL_free releases OpenSSL's buffer.
  Bytes der(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(length)));
  OPENSSL_free(out);
  return der;
}

int pkcs8_of(EVP_PKEY* key, unsigned char** out) {
  // Wraps the key in a PKCS8_PRIV_KEY_INFO, which is freed after encoding, so this function has
  // the i2d shape that der_of expects.
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, out);
  PKCS8_PRIV_KEY_INFO_free(info);
  return length;
}

// A private key imports from PKCS#1 and PKCS#8, of RSA only.
TEST(Keys, PrivateKeysImportFromEitherFormOfRsaOnly) {
  const Bytes pkcs1 = pair_a().first->export_();
  // d2i advances the cursor past what it parsed; using a separate pointer leaves pkcs1 itself
  // untouched.
  const unsigned char* cursor = pkcs1.bytes();
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(
      d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(pkcs1.size())), &EVP_PKEY_free);
  ASSERT_TRUE(rsa);
  // A PKCS#8 import exports here as the PKCS#1 bytes, so the key is re-encoded rather than stored
  // as it came in.
  EXPECT_EQ(PrivateKey::import_key(der_of(rsa.get(), pkcs8_of))->export_(), pkcs1);
  EXPECT_EQ(PublicKey::import_key(der_of(rsa.get(), pkcs8_of))->export_(), pkcs1);

  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  ASSERT_TRUE(ec);
  for (const Bytes& der : {der_of(ec.get(), i2d_PrivateKey), der_of(ec.get(), pkcs8_of),
                           der_of(ec.get(), i2d_PUBKEY)}) {
    EXPECT_THROW(PrivateKey::import_key(der), utils::ValueError);
    EXPECT_THROW(PublicKey::import_key(der), utils::ValueError);
  }
}

// The private exponent and the two primes: the secret numbers, which the PKCS#1 DER holds as
// they are, the second prime after the first; a key of public material has none.
TEST(Keys, SecretPartsAreTheExponentAndThePrimes) {
  const std::vector<Bytes> parts = pair_a().first->secret_parts();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_GT(parts[0].size(), 200u);  // below the modulus, without leading zeros
  EXPECT_EQ(parts[1].size(), 128u);
  EXPECT_EQ(parts[2].size(), 128u);
  const Bytes exported = pair_a().first->export_();
  const std::string_view der = exported.view();
  // find locates each part as a run of bytes inside the DER; the order checks below confirm the
  // exponent first, then the first prime, then the second.
  const std::size_t exponent = der.find(parts[0].view());
  const std::size_t first_prime = der.find(parts[1].view());
  EXPECT_NE(exponent, std::string_view::npos);
  EXPECT_GT(first_prime, exponent);
  EXPECT_GT(der.find(parts[2].view()), first_prime);
  // Public DER imported as a private key carries no secret numbers, so the list is empty rather
  // than an error.
  EXPECT_TRUE(PrivateKey::import_key(pair_a().second->export_())->secret_parts().empty());
}

TEST(Keys, GarbageDoesNotImport) {
  EXPECT_THROW(PublicKey::import_key(bytes("not a key")), utils::ValueError);
  EXPECT_THROW(PrivateKey::import_key(Bytes()), utils::ValueError);
  Bytes trailing = pair_a().second->export_();
  // One byte after a valid public DER is enough to be refused: the DER must fill the input
  // exactly.
  trailing.data += "x";
  EXPECT_THROW(PublicKey::import_key(trailing), utils::ValueError);
  // Cut short, or framed with another length: refused before the library is asked.
  const std::string der = pair_a().first->export_().data;
  // A 100-byte prefix, a 3-byte prefix, and two bare headers whose length fields do not match the
  // input.
  for (const std::string& cut : {der.substr(0, 100), der.substr(0, 3), std::string("\x30\x80", 2),
                                 std::string("\x30\x84\xff\xff\xff\xff", 6)}) {
    EXPECT_THROW(PrivateKey::import_key(Bytes(cut)), utils::ValueError);
    EXPECT_THROW(PublicKey::import_key(Bytes(cut)), utils::ValueError);
  }
}

// A failed attempt inside a call that succeeds must not reach a later error text of the thread.
TEST(Keys, CallsLeaveNothingInTheThreadsErrorQueue) {
  // Clears whatever earlier tests left, so each peek below sees only what the call just before it
  // left.
  ERR_clear_error();
  const auto [priv, pub] = make_keys();
  EXPECT_EQ(ERR_peek_error(), 0u) << "make_keys";
  PublicKey::import_key(pub->export_());
  EXPECT_EQ(ERR_peek_error(), 0u) << "import of a public key";
  PrivateKey::import_key(priv->export_());
  EXPECT_EQ(ERR_peek_error(), 0u) << "import of a private key";
  // This import succeeds, yet any attempt that failed inside it must not leave an entry behind.
  PrivateKey::import_key(pub->export_());
  EXPECT_EQ(ERR_peek_error(), 0u) << "import of a public key as a private key";
  EXPECT_THROW(PublicKey::import_key(bytes("junk")), utils::ValueError);
  EXPECT_EQ(ERR_peek_error(), 0u) << "refused import";
  // A malformed signature makes verify return false rather than throw.
  EXPECT_FALSE(pub->verify(bytes("data"), bytes("no signature")));
  EXPECT_EQ(ERR_peek_error(), 0u) << "failed verify";
}

TEST(Signatures, VerifyWithItsPairOnly) {
  const auto& [priv, pub] = pair_a();
  // A fresh pair, so other_pub belongs to a key that did not sign.
  const auto [other_priv, other_pub] = make_keys();
  const Bytes data = bytes("{'address': 'x', 'uuid': 'ab'}");
  const Bytes first = priv->sign(data);
  const Bytes second = priv->sign(data);
  EXPECT_EQ(first.size(), 256u);
  // Both differing signatures must still verify with the same public key.
  EXPECT_NE(first, second);  // fresh salt
  EXPECT_TRUE(pub->verify(data, first));
  EXPECT_TRUE(pub->verify(data, second));
  EXPECT_FALSE(other_pub->verify(data, first));
}

TEST(Signatures, TamperingOrWrongLengthVerifiesFalse) {
  const auto& [priv, pub] = pair_a();
  const Bytes data = bytes("payload");
  const Bytes signature = priv->sign(data);

  Bytes changed_data = data;
  changed_data.data[0] ^= 1;
  Bytes changed_signature = signature;
  changed_signature.data[100] ^= 1;
  // One byte short of the signature.
  Bytes short_signature(signature.view().substr(0, 255));
  Bytes long_signature = signature;
  // One zero byte too many; every variant below must give false, not an exception.
  long_signature.data.push_back('\0');

  EXPECT_FALSE(pub->verify(changed_data, signature));
  EXPECT_FALSE(pub->verify(data, changed_signature));
  EXPECT_FALSE(pub->verify(data, short_signature));
  EXPECT_FALSE(pub->verify(data, long_signature));
  EXPECT_FALSE(pub->verify(data, Bytes()));
}

TEST(Signatures, NothingIsSignedAsEmptyData) {
  const auto& [priv, pub] = pair_a();
  // sign() with no argument signs empty data, which verifies against an empty Bytes.
  EXPECT_TRUE(pub->verify(Bytes(), priv->sign()));
}

TEST(Signatures, PublicMaterialCannotSign) {
  const Bytes pub_der = pair_a().second->export_();
  // A PrivateKey built from public DER exists, but signing throws RuntimeError for lack of private
  // material.
  EXPECT_THROW(PrivateKey::import_key(pub_der)->sign(bytes("x")), utils::RuntimeError);
}

TEST(Signatures, OneKeySignsAndVerifiesFromManyThreads) {
  const auto& [priv, pub] = pair_a();
  std::vector<std::thread> threads;
  // Atomic because all eight threads increment it.
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop variable changes before the thread runs; the rest is
    // by reference, which holds because every thread is joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The data differs per thread and round: thread 3 in round 7 signs "307".
        const Bytes data(std::to_string(t * 100 + i));
        if (pub->verify(data, priv->sign(data)) && !priv->export_().empty()) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 10 rounds gives 80; any failed sign, verify or export in any thread lowers the
  // count.
  EXPECT_EQ(good.load(), 80);
}

// The signatures must agree with an independent implementation: the openssl command line.
class OpensslInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the openssl command the test is skipped; TearDown still runs, which is why it checks
    // that dir_ is set.
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl CLI";
    dir_ = utils::make_temp_dir(utils::temp_directory(), "interop");
    write("priv.der", pair_a().first->export_());
    write("pub.der", pair_a().second->export_());
    write("data", bytes("signed by both sides"));
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void write(const char* name, const Bytes& content) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is whole
    // before openssl reads it.
    std::ofstream(dir_ / name, std::ios::binary) << content.data;
  }
  Bytes read(const char* name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return Bytes(text.str());
  }
  int openssl(const std::string& args) {
    // Raw input hashed with SHA3-256, PSS with a 32-byte salt and MGF1 over SHA3-256, DER key
    // files: the interop tests pass only if the key classes sign and verify with these same
    // settings.
    const std::string pss =
        " -rawin -digest SHA3-256 -keyform DER -pkeyopt rsa_padding_mode:pss"
        " -pkeyopt rsa_pss_saltlen:32 -pkeyopt rsa_mgf1_md:SHA3-256";
    // Runs inside dir_ so the file names in args are relative; output is discarded and only the
    // exit status is returned, which is 0 on success.
    return std::system(("cd " + dir_.string() + " && openssl pkeyutl " + args + pss +
                        " >/dev/null 2>&1")
                           .c_str());
  }
  std::filesystem::path dir_;
};

TEST_F(OpensslInterop, OurSignatureVerifiesThere) {
  // The data is read back from its file, so both sides sign exactly the bytes on disk.
  write("sig", pair_a().first->sign(read("data")));
  EXPECT_EQ(openssl("-verify -pubin -inkey pub.der -in data -sigfile sig"), 0);
}

TEST_F(OpensslInterop, TheirSignatureVerifiesHere) {
  // openssl signs with the exported private DER; the shared public key must accept that signature.
  ASSERT_EQ(openssl("-sign -inkey priv.der -in data -out sig"), 0);
  EXPECT_TRUE(pair_a().second->verify(read("data"), read("sig")));
}

}  // namespace
}  // namespace velmora::sealcraft
