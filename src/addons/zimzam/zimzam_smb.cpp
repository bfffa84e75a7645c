/*
 * Maps a keyword to the function that carries it out, through a constant table searched from the
 * top.
 */
#include "addons/zimzam/zimzam_smb.h"

#include <utility>

#include "addons/zimzam/smb/zimzam_smb_commands.h"

namespace brulon::zimzam {

namespace {

constexpr std::pair<std::string_view, TSmbCommand> kCommands[] = {
    {"UploadSMBPayments", &UploadSMBPayments},
    {"UploadFinanceWallet", &UploadFinanceWallet},
    {"UpdateSMB", &UpdateSMB},
    {"LinkSMBPaymentSO", &LinkSMBPaymentSO},
    {"CreateSMBPaymentsTrCo", &CreateSMBPaymentsTrCo},
    {"CreateSMBCommissionsPI", &CreateSMBCommissionsPI},
    {"OPEN-SMB", &OpenSMB},
};

}  // namespace

TSmbCommand SmbCommand(std::string_view keyword) {
  // The comparison is exact, so "open-smb" does not find "OPEN-SMB" and gets nullptr, which the
  // caller must test before calling.
  for (const auto& [name, command] : kCommands)
    if (name == keyword) return command;
  return nullptr;
}

}  // namespace brulon::zimzam
