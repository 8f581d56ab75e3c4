// Key derivation. Passphrase cases each cost one Argon2id run (64 MiB, about 0.3 s), so they
// stay few; every other vault test uses raw keys.
#include "encryption/key_derivation.h"

#include <sodium.h>

#include "base/hash.h"
#include "db/image/image.h"
#include "encryption/vault_image.h"
#include "support/error_text.h"
#include "vault_fixture.h"

namespace zq {
namespace {

using namespace testing_vault;

std::array<uint8_t, 16> counting_salt() {
  std::array<uint8_t, 16> salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i);
  return salt;
}

TEST(VaultKeyDerivation, PassphraseKeyMatchesAnIndependentArgon2idValue) {
  // Argon2id v0x13, m = 65536 KiB, t = 3, p = 1, 32 bytes, salt 00 01 .. 0f, computed with an
  // implementation unrelated to the one linked here (Python's cryptography package).
  Result<WipingBuffer> key =
      derive_vault_key(passphrase_secret("correct horse battery staple"), counting_salt());
  ASSERT_TRUE(key);
  EXPECT_EQ(to_hex(key->span()),
            "0d1a3c6523c8f06e4e0af9c515aa5b5448cfebd6838f2d52c3d8b6ef8ddc3c2e");
}

TEST(VaultKeyDerivation, RawKeyIsTheKeyItselfWhateverTheSalt) {
  std::array<uint8_t, 16> other_salt{};
  other_salt.fill(0xee);
  for (const auto& salt : {counting_salt(), other_salt}) {
    Result<WipingBuffer> key = derive_vault_key(key_secret(5), salt);
    ASSERT_TRUE(key);
    const auto expected = raw_key(5);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), key->data()));
  }
}

TEST(VaultKeyDerivation, PassphraseVaultDecryptsWithArgon2idAndTheCipherCalledDirectly) {
  const std::string passphrase = "a passphrase of some length";
  Database db = database_with_rows(2);
  Result<std::vector<uint8_t>> sealed = seal_vault_image(db, passphrase_secret(passphrase));
  ASSERT_TRUE(sealed);
  const std::vector<uint8_t>& env = *sealed;
  ASSERT_EQ(env[8], 1);
  const size_t n = env.size() - 80;

  ASSERT_GE(sodium_init(), 0);
  std::array<uint8_t, 32> key{};
  ASSERT_EQ(crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(),
                          env.data() + 16, 3, size_t{64} << 20, crypto_pwhash_ALG_ARGON2ID13),
            0);
  std::vector<uint8_t> plain(n);
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                plain.data(), nullptr, env.data() + 64, n, env.data() + 64 + n, env.data(), 64,
                env.data() + 32, key.data()),
            0);
  Result<Database> reopened = import_image(plain);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(count_rows(*reopened), 2);
}

}  // namespace
}  // namespace zq
