// The secret checks, the envelope framing, and sealing and opening a database. Known answers
// come from outside the code: the cipher is run here through the crypto library's own calls,
// written out independently of src/encryption.
#include <sodium.h>

#include <algorithm>
#include <cerrno>

#include "db/image/image.h"
#include "encryption/envelope.h"
#include "encryption/vault_image.h"
#include "platform/fault_injection.h"
#include "support/error_text.h"
#include "vault_fixture.h"

namespace zq {
namespace {

using testing::error_text;
using namespace testing_vault;

// Kind 0 takes exactly 32 bytes, kind 1 takes 12 to 1024 bytes, and any other kind or a null
// pointer is refused. All refusals give the same message.
TEST(VaultSecret, KindAndLengthAreCheckedAtTheBoundaries) {
  // 1025 bytes, so the longest case still reads valid memory one byte past kind 1's upper bound.
  const std::vector<uint8_t> bytes(1025, 'p');
  struct Case {
    const uint8_t* data;
    size_t length;
    int kind;
    bool accepted;
  };
  const Case cases[] = {
      {bytes.data(), 32, 0, true},    {bytes.data(), 31, 0, false},  {bytes.data(), 33, 0, false},
      {bytes.data(), 12, 1, true},    {bytes.data(), 1024, 1, true}, {bytes.data(), 11, 1, false},
      {bytes.data(), 1025, 1, false}, {bytes.data(), 32, 2, false},  {bytes.data(), 32, -1, false},
      {nullptr, 32, 0, false},
  };
  for (const Case& c : cases) {
    Result<Secret> secret = check_vault_secret(c.data, c.length, c.kind);
    SCOPED_TRACE(::testing::Message() << c.length << " bytes of kind " << c.kind);
    if (c.accepted) {
      ASSERT_TRUE(secret);
      EXPECT_EQ(static_cast<int>(secret->kind()), c.kind);
      EXPECT_TRUE(std::equal(secret->bytes().begin(), secret->bytes().end(), c.data));
      // The accepted secret holds equal bytes at a different address from the caller's buffer.
      EXPECT_NE(secret->bytes().data(), c.data);  // a private copy
    } else {
      EXPECT_EQ(error_text(secret), "query parse error: invalid secret kind or length");
    }
  }
  // Checking never writes to the caller's buffer, whether the secret was accepted or refused.
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 'p'; }));
}

// After wiping, the Secret object is still usable but empty: it reports holding no bytes and
// yields an empty span.
TEST(VaultSecret, WipedSecretHoldsNoBytes) {
  Secret secret = key_secret(7);
  wipe_vault_secret(secret);
  EXPECT_FALSE(secret.holds_bytes());
  EXPECT_TRUE(secret.bytes().empty());
}

// A sealed vault of a small database under raw key 1, shared by the tests below (sealing is
// cheap for a raw key, but the database is built once).
class SealedVault : public ::testing::Test {
 protected:
  // Runs once for the suite. The plain image is exported from the same database as the sealed
  // envelope, so the two sizes can be compared.
  static void SetUpTestSuite() {
    Database db = database_with_rows(3);
    Result<std::vector<uint8_t>> image = export_image(db);
    ASSERT_TRUE(image);
    image_ = new std::vector<uint8_t>(*image);
    Result<std::vector<uint8_t>> sealed = seal_vault_image(db, key_secret(1));
    ASSERT_TRUE(sealed);
    sealed_ = new std::vector<uint8_t>(*sealed);
  }
  static void TearDownTestSuite() {
    delete image_;
    delete sealed_;
  }

  // Owned by the suite and freed in TearDownTestSuite. Tests only read them and copy the bytes
  // before altering any.
  static std::vector<uint8_t>* image_;
  static std::vector<uint8_t>* sealed_;
};
std::vector<uint8_t>* SealedVault::image_ = nullptr;
std::vector<uint8_t>* SealedVault::sealed_ = nullptr;

// Layout traced by this test: bytes 0-7 hold the magic, 8 the kind, 9-15 zero, 16-31 the salt,
// 32-55 the nonce and 56-63 the image length. Then come the ciphertext of that length and a
// 16-byte tag, so the envelope is the image plus 80 bytes.
TEST_F(SealedVault, LibraryEnvelopeDecryptsWithTheCipherCalledDirectly) {
  const std::vector<uint8_t>& env = *sealed_;
  ASSERT_EQ(env.size(), image_->size() + 80);
  const uint8_t magic[8] = {'Z', 'Q', 'E', 'N', 'C', 0, 1, 0};
  EXPECT_TRUE(std::equal(magic, magic + 8, env.begin()));
  EXPECT_EQ(env[8], 0);  // raw key
  EXPECT_TRUE(std::all_of(env.begin() + 9, env.begin() + 16, [](uint8_t b) { return b == 0; }));
  uint64_t n = 0;
  // Reads the length little-endian: the loop runs from byte 63 down to 56, so byte 56 ends up
  // lowest.
  for (int i = 7; i >= 0; --i) n = (n << 8) | env[56 + i];
  ASSERT_EQ(n, image_->size());

  const auto key = raw_key(1);
  std::vector<uint8_t> plain(n);
  ASSERT_EQ(sodium_init() >= 0, true);
  // The whole 64-byte header is passed as associated data and the nonce is read from offset 32, so
  // tampering with any header byte breaks authentication.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                plain.data(), nullptr, env.data() + 64, n, env.data() + 64 + n, env.data(), 64,
                env.data() + 32, key.data()),
            0);
  // The plaintext is a single-file image holding the same rows.
  Result<Database> reopened = import_image(plain);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(count_rows(*reopened), 3);
  EXPECT_EQ(testing::must_select(*reopened, "SELECT name FROM t WHERE id = 2"),
            (testing::Rows{{testing::T("row number 2")}}));
}

TEST_F(SealedVault, EnvelopeSealedOutsideTheLibraryOpens) {
  // Seal the image by hand: header, ciphertext, detached tag over the header.
  std::vector<uint8_t> env(64 + image_->size() + 16, 0);
  const uint8_t magic[8] = {'Z', 'Q', 'E', 'N', 'C', 0, 1, 0};
  std::copy(magic, magic + 8, env.begin());
  // Any fixed bytes serve here: the salt is not used for a raw key, and the nonce only has to
  // match at decryption.
  for (int i = 16; i < 56; ++i) env[i] = static_cast<uint8_t>(i * 7);  // salt and nonce
  const uint64_t n = image_->size();
  // The length must be in the header before encrypting, because the header is authenticated as
  // associated data.
  for (int i = 0; i < 8; ++i) env[56 + i] = static_cast<uint8_t>(n >> (8 * i));
  const auto key = raw_key(9);
  unsigned long long tag_length = 0;
  ASSERT_EQ(sodium_init() >= 0, true);
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
                env.data() + 64, env.data() + 64 + n, &tag_length, image_->data(), n, env.data(),
                64, nullptr, env.data() + 32, key.data()),
            0);

  Result<Database> opened = open_vault_image(env, key_secret(9));
  ASSERT_TRUE(opened) << error_text(opened);
  EXPECT_EQ(count_rows(*opened), 3);
  // The same envelope opened under another raw key fails authentication.
  EXPECT_EQ(error_text(open_vault_image(env, key_secret(1))),
            "data corruption: encrypted snapshot: authentication failed");
}

// Each case flips bits in a fresh copy of the envelope at one offset and expects the message for
// that region.
TEST_F(SealedVault, EveryChangedRegionIsRefusedWithItsMessage) {
  const std::string malformed =
      "data corruption: encrypted snapshot: unsupported or malformed envelope";
  const std::string length =
      "data corruption: encrypted snapshot: invalid image length or image exceeds 256 MiB";
  const std::string auth = "data corruption: encrypted snapshot: authentication failed";
  const size_t n = image_->size();
  struct Case {
    const char* region;
    size_t offset;
    uint8_t xor_mask;
    std::string message;
  };
  // Format errors in the header (magic, version, an undefined kind, nonzero reserved bytes) give
  // the malformed message. A changed length no longer matches the file size. A kind switched from
  // 0 to 1 still parses, so, like salt, nonce, ciphertext and tag, it only fails authentication.
  const Case cases[] = {
      {"magic", 2, 0x01, malformed},
      {"magic version byte", 6, 0x02, malformed},
      {"kind to the other kind", 8, 0x01, auth},
      {"kind invalid", 8, 0x02, malformed},
      {"reserved", 12, 0x80, malformed},
      {"salt", 20, 0x01, auth},  // stored but unused for a raw key: still authenticated
      {"nonce", 40, 0x10, auth},
      {"length", 56, 0x01, length},
      {"length high byte", 63, 0x40, length},
      {"ciphertext first", 64, 0x01, auth},
      {"ciphertext last", 64 + n - 1, 0x01, auth},
      {"tag", 64 + n + 5, 0x01, auth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    std::vector<uint8_t> env = *sealed_;
    env[c.offset] ^= c.xor_mask;
    EXPECT_EQ(error_text(open_vault_image(env, key_secret(1))), c.message);
  }
  // One byte short or one byte over gives the length message, because the stored length no longer
  // adds up to the file size.
  std::vector<uint8_t> shorter(sealed_->begin(), sealed_->end() - 1);
  EXPECT_EQ(error_text(open_vault_image(shorter, key_secret(1))), length);
  std::vector<uint8_t> longer = *sealed_;
  longer.push_back(0);
  EXPECT_EQ(error_text(open_vault_image(longer, key_secret(1))), length);
  // 79 bytes is below the 80-byte minimum, so it is refused as malformed before any length check.
  std::vector<uint8_t> stub(sealed_->begin(), sealed_->begin() + 79);
  EXPECT_EQ(error_text(open_vault_image(stub, key_secret(1))), malformed);
}

// Only the header is parsed, from an 80-byte buffer, so the only length accepted is 0. n = 1 needs
// 81 bytes, and 256 MiB + 1 exceeds the cap. The two largest values would overflow n + 80 if the
// sum were formed before the cap check.
TEST(VaultEnvelopeHeader, LengthAbove256MiBIsRefusedBeforeTheTotalIsComputed) {
  std::vector<uint8_t> env(80, 0);
  const uint8_t magic[8] = {'Z', 'Q', 'E', 'N', 'C', 0, 1, 0};
  std::copy(magic, magic + 8, env.begin());
  struct Case {
    uint64_t n;
    size_t file_length;
    bool accepted;
  };
  const Case cases[] = {
      {0, 80, true},
      {1, 80, false},
      {(uint64_t{256} << 20) + 1, 80, false},
      {UINT64_MAX - 79, 80, false},  // n + 80 wraps to 0
      {UINT64_MAX, 80, false},
  };
  for (const Case& c : cases) {
    // Rewrites all eight length bytes, little-endian, for each case.
    for (int i = 0; i < 8; ++i) env[56 + i] = static_cast<uint8_t>(c.n >> (8 * i));
    Result<EnvelopeHeader> header = parse_envelope_header(env);
    EXPECT_EQ(static_cast<bool>(header), c.accepted) << c.n;
  }
}

TEST_F(SealedVault, KindMismatchIsRefusedEitherWay) {
  // A raw-key vault opened with a passphrase never reaches the key derivation; the message
  // does not tell the kinds apart from a wrong secret.
  EXPECT_EQ(error_text(open_vault_image(*sealed_, passphrase_secret("twelve bytes!"))),
            "data corruption: encrypted snapshot: authentication failed");
  std::vector<uint8_t> as_passphrase = *sealed_;
  // The kind byte now names the passphrase kind while a raw key is supplied. Because the kind byte
  // is part of the authenticated header, this too fails authentication.
  as_passphrase[8] = 1;
  EXPECT_EQ(error_text(open_vault_image(as_passphrase, key_secret(1))),
            "data corruption: encrypted snapshot: authentication failed");
}

// Two seals of one database under one key differ in salt, nonce, ciphertext and tag, while their
// lengths agree and both open.
TEST(VaultSeal, TwoSealsDifferEverywhereAndBothOpen) {
  Database db = database_with_rows(2);
  Result<std::vector<uint8_t>> a = seal_vault_image(db, key_secret(3));
  Result<std::vector<uint8_t>> b = seal_vault_image(db, key_secret(3));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), b->size());
  const size_t n = a->size() - 80;
  const auto differs = [&](size_t from, size_t count) {
    return !std::equal(a->begin() + from, a->begin() + from + count, b->begin() + from);
  };
  EXPECT_TRUE(differs(16, 16)) << "salt";
  EXPECT_TRUE(differs(32, 24)) << "nonce";
  EXPECT_TRUE(differs(64, n)) << "ciphertext";
  EXPECT_TRUE(differs(64 + n, 16)) << "tag";
  for (const auto* sealed : {&*a, &*b}) {
    Result<Database> opened = open_vault_image(*sealed, key_secret(3));
    ASSERT_TRUE(opened);
    EXPECT_EQ(count_rows(*opened), 2);
  }
}

// The first random draw fails while the injection is in scope. After the scope closes, sealing
// uses the real source again.
TEST(VaultSeal, OpenTransactionAndFailingRandomSourceAreRefused) {
  Database db = database_with_rows(1);
  {
    ScopedFaultInjection injection;
    injection.fail_nth(FaultOp::Random, 1, EIO);
    EXPECT_EQ(error_text(seal_vault_image(db, key_secret(1))),
              "data corruption: encrypted snapshot: OS random source unavailable");
  }
  // Sealing is refused while a BEGIN is open and succeeds again after ROLLBACK.
  testing::must_run(db, "BEGIN");
  EXPECT_EQ(error_text(seal_vault_image(db, key_secret(1))),
            "transaction error: cannot seal an active transaction");
  testing::must_run(db, "ROLLBACK");
  EXPECT_TRUE(seal_vault_image(db, key_secret(1)));
}

}  // namespace
}  // namespace zq
