#pragma once
// Record ids made locally, without asking the database: ten base-35 digits
// ("0"-"9", "a"-"z" without "w") of the current second, a counter and two
// digits of the second the generator was created. Texts compare in the order
// the ids were made (same generator, different seconds).
//
// Two generators with the same two digits can make the same id (each entity
// worker has its own, and workers start together), so the generators alive
// in one process never share them: a generator whose creation digits another
// holds takes the next free ones (up to 100 generators at once).

#include <cstdint>
#include <string>

#include "base/date_time.h"

namespace brulon {

class TZRKIdManager {
 public:
  // Counter 0, creation moment = Now().
  TZRKIdManager();
  ~TZRKIdManager();
  TZRKIdManager(const TZRKIdManager&) = delete;
  TZRKIdManager& operator=(const TZRKIdManager&) = delete;

  // A new id; advances the counter. After 10000 ids within one second it
  // waits for the next second rather than repeat the first id of that
  // second. Not for use by several threads at once: each thread owns its
  // generator. Throws std::range_error for a time the ten digits cannot hold
  // (before 2000 or after 2087-05-31 15:09:13).
  std::string NewId10();

  TDateTime CreatedAt() const { return created_at_; }

  // For tests that replay the seconds of a fake clock: forgets the seconds in
  // which generators ended, so that a case's generator takes its own digits.
  static void ForgetEndedGeneratorsForTests();

  // The id of one moment, counter and creation moment (the arithmetic of
  // NewId10 without its state).
  static std::string EncodeId10(long long seconds_since_2000, int counter, long long created_seconds_since_2000);

 private:
  int32_t counter_ = 0;
  TDateTime created_at_ = 0;
  long long created_seconds_ = 0;
  int digits_ = 0;  // the two last digits of its ids
  long long current_second_ = -1;  // the second of the latest id
  int ids_in_current_second_ = 0;
};

}  // namespace brulon
