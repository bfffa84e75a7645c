#include "treasury/sat_payments.h"

#include <utility>

namespace brulon {
namespace {

TMailSubjectRewritePA& MailSubjectRewrite() {
  static TMailSubjectRewritePA rewrite;
  return rewrite;
}

}  // namespace

void RegisterActualizaDatosCorreoPA(TMailSubjectRewritePA rewrite) { MailSubjectRewrite() = std::move(rewrite); }

const TMailSubjectRewritePA& RegisteredActualizaDatosCorreoPA() { return MailSubjectRewrite(); }

}  // namespace brulon
