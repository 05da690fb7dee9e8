// Copyright 2026 The Scriva Importer Authors.
#include "host/md5.h"

#include <openssl/evp.h>

namespace scriva::host {
namespace {

// Fetched once for the process and never freed: fetching per call costs a
// provider lookup each time.
const EVP_MD* md5Algorithm() {
  // The lambda runs once, under the thread-safe initialisation of a function-local static.
  // EVP_MD_fetch with no library context asks the default providers. When none offers MD5, the
  // built-in EVP_md5() descriptor is kept instead, and any failure then shows up only when a
  // digest is started or computed.
  static const EVP_MD* const algorithm = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
  }();
  return algorithm;
}

// Two lower-case digits per byte, high nibble first: the byte 0x3c becomes "3c", so a 16-byte
// digest gives 32 characters.
std::string hex(const unsigned char* digest, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

}  // namespace

struct Md5Digest::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;  // false when OpenSSL offers no MD5

  // Also run after each finish. ok stays false when EVP_MD_CTX_new failed or init failed, and
  // update() and finishHex() then do nothing but return empty.
  void start() {
    ok = context != nullptr && EVP_DigestInit_ex2(context, md5Algorithm(), nullptr) == 1;
  }
};

std::string md5(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t kNothing = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty span may have a null data(), so a static byte's address is passed with length 0; the
  // result is then the MD5 of no bytes.
  if (EVP_Digest(bytes.empty() ? &kNothing : bytes.data(), bytes.size(), digest, &size,
                 md5Algorithm(), nullptr) != 1) {
    return {};
  }
  return hex(digest, size);
}

Md5Digest::Md5Digest() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  state_->start();
}

Md5Digest::~Md5Digest() { EVP_MD_CTX_free(state_->context); }

void Md5Digest::update(std::span<const std::uint8_t> bytes) {
  // A failed update leaves ok false, and later pieces are skipped until finishHex() restarts the
  // context.
  if (state_->ok && !bytes.empty()) {
    state_->ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
  }
}

std::string Md5Digest::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool ok = state_->ok && EVP_DigestFinal_ex(state_->context, digest, &size) == 1;
  // The context restarts even after a failure, so the next digest starts fresh rather than failing
  // forever.
  state_->start();
  return ok ? hex(digest, size) : std::string();
}

}  // namespace scriva::host
