/*
 * Checks credentials for the web server with libsodium: Argon2id hashes of configured passwords,
 * HTTP Basic headers, and login sessions as random tokens. The cache of verified credentials and
 * the session map are keyed by a BLAKE2b digest under a key drawn at construction, so neither map
 * holds a plain password or token. check_basic and check_login both end in check_password, which
 * looks at the peer's failures, then the cache of recent successes, then runs Argon2id, with at
 * most two verifications at once. One mutex guards the maps and the count of running
 * verifications.
 */
#include "auth.h"

#include <sodium.h>

#include <thread>

namespace framewatch::web {

namespace {

// Argon2id checks at once; more wait, so a burst of guesses cannot take
// 64 MiB each without bound.
constexpr int kMaxHashing = 2;
// A Basic credential checked once stays good this long without Argon2id again.
constexpr std::chrono::minutes kVerifiedLife{5};
// Caps on the session map; kMaxRemembered caps both the failure records and the verified cache.
constexpr size_t kMaxSessions = 1000;
constexpr size_t kMaxRemembered = 1000;

bool sodium_ready() {
  // A function-local static: sodium_init runs once, even with threads racing to the first call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Drops the entries of a map of deadlines that have passed.
template <typename Map, typename Time>
void drop_expired(Map *map, Time now) {
  // erase returns the next iterator, so the loop never steps from a removed entry.
  for (auto it = map->begin(); it != map->end();) it = it->second <= now ? map->erase(it) : ++it;
}

}  // namespace

std::string hash_password(const std::string &password, std::string *error) {
  if (!sodium_ready()) {
    *error = "libsodium cannot start";
    return {};
  }
  char hash[crypto_pwhash_STRBYTES];
  // The string written carries algorithm, limits and salt, so it alone is enough to verify against
  // later.
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    *error = "out of memory while hashing";
    return {};
  }
  return hash;
}

bool is_password_hash(const std::string &hash) {
  // A hash counts only if it fits in STRBYTES with its NUL, starts with $argon2id$ and libsodium
  // can read it; needs_rehash gives -1 only for a malformed string, so a hash made with other
  // limits still counts.
  return hash.size() < crypto_pwhash_STRBYTES && hash.rfind("$argon2id$", 0) == 0 &&
         sodium_ready() &&
         crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

Authenticator::Authenticator(std::vector<User> users) : users_(std::move(users)) {
  sodium_ready();
  // A new key for each Authenticator: its digests, and so its cached successes and sessions, mean
  // nothing to another.
  randombytes_buf(key_, sizeof key_);
  if (enabled()) {
    std::string error;
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    // A hash of 16 random bytes that no one knows: a name matching no user is verified against it,
    // so a wrong name costs the same Argon2id time as a wrong password.
    dummy_hash_ =
        hash_password(std::string(reinterpret_cast<char *>(random), sizeof random), &error);
  }
}

Authenticator::~Authenticator() { sodium_memzero(key_, sizeof key_); }

std::string Authenticator::digest(const std::string &text) const {
  unsigned char out[32];
  // Keyed 32-byte BLAKE2b, returned as 64 hex characters.
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(text.data()),
                     text.size(), key_, sizeof key_);
  char hex[sizeof out * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

bool Authenticator::throttled(const std::string &peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = failures_.find(peer);
  if (it == failures_.end()) return false;
  // A record older than the window is erased and the peer let through again.
  if (Clock::now() - it->second.window_start > kFailureWindow) {
    failures_.erase(it);
    return false;
  }
  return it->second.count >= kFailuresBeforeThrottle;
}

void Authenticator::note_failure(const std::string &peer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    // When the map is full every record goes at once, not just one.
    if (failures_.size() >= kMaxRemembered) failures_.clear();
    Failures &f = failures_[peer];
    // A new peer, or one whose window has passed, starts a fresh window at 0, which this failure
    // makes 1.
    if (f.count == 0 || now - f.window_start > kFailureWindow) {
      f.count = 0;
      f.window_start = now;
    }
    ++f.count;
  }
  // The delay comes after the lock is released, so it slows only the failing request.
  std::this_thread::sleep_for(kFailureDelay);
}

Verdict Authenticator::check_password(const std::string &name, const std::string &password,
                                      const std::string &peer) {
  if (!enabled()) return Verdict::kAllowed;
  // A throttled peer is refused before any hashing.
  if (throttled(peer)) return Verdict::kThrottled;
  // The name and password together, so a cached success is for both.
  const std::string key = digest(name + '\0' + password);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = verified_.find(key);
    // A hit skips Argon2id until its deadline.
    if (it != verified_.end() && it->second > Clock::now()) return Verdict::kAllowed;
  }
  // Every user's name is compared, in constant time, on fixed-size digests.
  const std::string name_digest = digest(name);
  const User *match = nullptr;
  // No early exit: every user is digested and compared whichever matches; with duplicate names the
  // last one wins.
  for (const User &user : users_) {
    const std::string d = digest(user.name);
    if (sodium_memcmp(d.data(), name_digest.data(), d.size()) == 0) match = &user;
  }
  const std::string &hash = match ? match->password_hash : dummy_hash_;
  bool ok;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits until fewer than kMaxHashing verifications run; the decrement and notify_one after
    // each verify let the next waiter in.
    hashing_done_.wait(lock, [this] { return hashing_ < kMaxHashing; });
    ++hashing_;
  }
  // The verify runs outside the lock, so other checks and lookups are not held up.
  ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --hashing_;
  }
  hashing_done_.notify_one();
  // The dummy hash never grants access, even if the password happened to match it.
  ok = ok && match != nullptr;
  if (!ok) {
    note_failure(peer);
    return Verdict::kDenied;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  // When full, expired entries go first; if it is still full, every entry goes.
  if (verified_.size() >= kMaxRemembered) drop_expired(&verified_, now);
  if (verified_.size() >= kMaxRemembered) verified_.clear();
  verified_[key] = now + kVerifiedLife;
  return Verdict::kAllowed;
}

Verdict Authenticator::check_basic(const std::string &authorization, const std::string &peer) {
  if (!enabled()) return Verdict::kAllowed;
  const std::string scheme = "Basic ";
  std::string decoded;
  // Only a header starting with the case-sensitive "Basic " and shorter than 1024 bytes is
  // decoded; anything else leaves decoded empty and is denied below.
  if (authorization.size() > scheme.size() && authorization.size() < 1024 &&
      authorization.compare(0, scheme.size(), scheme) == 0) {
    const std::string encoded = authorization.substr(scheme.size());
    // Decoded Base64 is never longer than its text, so this size is enough; a decoding error
    // clears it.
    decoded.resize(encoded.size());
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(&decoded[0]), decoded.size(),
                          encoded.data(), encoded.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) == 0)
      decoded.resize(length);
    else
      decoded.clear();
  }
  // Split at the first colon, so a password may hold colons: "ann:a:b" gives name ann and password
  // a:b.
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    if (throttled(peer)) return Verdict::kThrottled;
    // A request with no Authorization header is denied without counting a failure; a malformed one
    // counts.
    if (!authorization.empty()) note_failure(peer);
    return Verdict::kDenied;
  }
  const Verdict verdict = check_password(decoded.substr(0, colon), decoded.substr(colon + 1), peer);
  sodium_memzero(&decoded[0], decoded.size());
  return verdict;
}

Verdict Authenticator::check_login(const std::string &name, const std::string &password,
                                   const std::string &peer, std::string *token) {
  const Verdict verdict = check_password(name, password, peer);
  if (verdict != Verdict::kAllowed) return verdict;
  unsigned char random[32];
  // 32 random bytes, 64 hex characters: the length check_session requires.
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  *token = hex;
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  if (sessions_.size() >= kMaxSessions) drop_expired(&sessions_, now);
  // Still full of live sessions: the oldest made goes (the earliest deadline).
  if (sessions_.size() >= kMaxSessions) {
    // Every session gets the same kSessionLife, so the earliest deadline marks the oldest.
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second < oldest->second) oldest = it;
    sessions_.erase(oldest);
  }
  // Only the digest is stored; the plain token reaches the caller through *token alone.
  sessions_[digest(*token)] = now + kSessionLife;
  return Verdict::kAllowed;
}

bool Authenticator::check_session(const std::string &token) {
  if (!enabled()) return true;
  // Any other length cannot come from check_login and is refused without digesting.
  if (token.size() != 64) return false;
  // Looked up by keyed digest: the lookup's timing says nothing of the token.
  const std::string key = digest(token);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return false;
  // An expired session is removed when it is met here.
  if (it->second <= Clock::now()) {
    sessions_.erase(it);
    return false;
  }
  return true;
}

void Authenticator::end_session(const std::string &token) {
  const std::string key = digest(token);
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing an unknown or already removed key does nothing.
  sessions_.erase(key);
}

}  // namespace framewatch::web
