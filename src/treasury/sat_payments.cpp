#include "treasury/sat_payments.h"

#include <mutex>
#include <utility>

namespace brulon {
namespace {

// Workers of several entities read the hook at once.
struct TMailSubjectHook {
  std::mutex mutex;
  TMailSubjectRewritePA rewrite;
};

TMailSubjectHook& Hook() {
  static TMailSubjectHook hook;
  return hook;
}

}  // namespace

void RegisterActualizaDatosCorreoPA(TMailSubjectRewritePA rewrite) {
  std::lock_guard lock(Hook().mutex);
  Hook().rewrite = std::move(rewrite);
}

TMailSubjectRewritePA RegisteredActualizaDatosCorreoPA() {
  std::lock_guard lock(Hook().mutex);
  return Hook().rewrite;
}

}  // namespace brulon
