// Who may use the web view: users with Argon2id password hashes (libsodium's
// crypto_pwhash_str), checked from HTTP Basic credentials or a session made
// by the login form. Nothing here logs; no credential leaves this file except
// a new session's token, returned once to be set as a cookie.
#ifndef FRAMEWATCH_WEB_AUTH_H
#define FRAMEWATCH_WEB_AUTH_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace framewatch::web {

struct User {
  std::string name;
  std::string password_hash;  // "$argon2id$..." as `framewatch passwd` prints it
};

// libsodium's Argon2id string for `password` at its interactive cost (64 MiB
// and about a tenth of a second; verifying costs the same). Empty with *error
// set when libsodium cannot start or runs out of memory.
std::string hash_password(const std::string &password, std::string *error);

// Whether `hash` is an Argon2id string that libsodium can verify.
bool is_password_hash(const std::string &hash);

enum class Verdict {
  kAllowed,
  kDenied,     // no or wrong credentials
  kThrottled,  // too many failures from this peer lately: refused unchecked
};

// Safe to use from every connection thread at once.
class Authenticator {
 public:
  // users empty: every request is allowed.
  explicit Authenticator(std::vector<User> users);
  ~Authenticator();
  Authenticator(const Authenticator &) = delete;
  Authenticator &operator=(const Authenticator &) = delete;

  bool enabled() const { return !users_.empty(); }

  // An Authorization header's value ("Basic base64(name:password)"), from
  // `peer` (its address, which failures are counted by).
  Verdict check_basic(const std::string &authorization, const std::string &peer);
  // The login form's name and password; on success *token is a new session.
  Verdict check_login(const std::string &name, const std::string &password, const std::string &peer,
                      std::string *token);
  // A session cookie's token: true while its session lasts.
  bool check_session(const std::string &token);
  void end_session(const std::string &token);

  // How long a refused request is held before its answer (a guesser's pace).
  static constexpr std::chrono::milliseconds kFailureDelay{1000};
  // Failures from one peer within kFailureWindow before it is throttled.
  static constexpr int kFailuresBeforeThrottle = 10;
  static constexpr std::chrono::seconds kFailureWindow{60};
  static constexpr std::chrono::hours kSessionLife{12};

 private:
  using Clock = std::chrono::steady_clock;
  struct Failures {
    int count = 0;
    Clock::time_point window_start;
  };

  Verdict check_password(const std::string &name, const std::string &password,
                         const std::string &peer);
  bool throttled(const std::string &peer);
  void note_failure(const std::string &peer);
  // A keyed digest (key random per process) used to look up secrets without
  // keeping them: hex of BLAKE2b.
  std::string digest(const std::string &text) const;

  const std::vector<User> users_;
  std::string dummy_hash_;  // verified when the name is unknown, so timing tells nothing
  unsigned char key_[32];   // digest key
  std::mutex mutex_;
  std::map<std::string, Failures> failures_;           // by peer; guarded by mutex_
  std::map<std::string, Clock::time_point> verified_;  // digest(name:password) -> until; mutex_
  std::map<std::string, Clock::time_point> sessions_;  // digest(token) -> until; mutex_
  int hashing_ = 0;  // Argon2id checks running (each holds 64 MiB); guarded by mutex_
  std::condition_variable hashing_done_;
};

}  // namespace framewatch::web

#endif
