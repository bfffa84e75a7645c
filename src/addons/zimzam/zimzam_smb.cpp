#include "addons/zimzam/zimzam_smb.h"

#include <utility>

namespace brulon::zimzam {

namespace {

// Each command, once built, takes its place here.
constexpr std::pair<std::string_view, TSmbCommand> kCommands[] = {
    {"UploadSMBPayments", nullptr},     {"UploadFinanceWallet", nullptr},    {"UpdateSMB", nullptr},
    {"LinkSMBPaymentSO", nullptr},      {"CreateSMBPaymentsTrCo", nullptr},  {"CreateSMBCommissionsPI", nullptr},
    {"OPEN-SMB", nullptr},
};

}  // namespace

TSmbCommand SmbCommand(std::string_view keyword) {
  for (const auto& [name, command] : kCommands)
    if (name == keyword) return command;
  return nullptr;
}

}  // namespace brulon::zimzam
